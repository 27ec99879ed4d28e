/*
 * Scores a list of entries against a rule document, giving one row per entry and the totals.
 * score() drives ScoreSteps to its end; a caller that wants pauses calls step() itself and gets
 * progress counts until the Score comes back. The first step chooses the path: schema 2 runs
 * through Extended and SetSteps, with prepare and finish around them when the rule has an event,
 * and other rules run through Engine. Engine compiles the conditions once, entry() scores one row
 * at a time and finish() forms the totals. matches() evaluates the same conditions straight from
 * the document, so evaluate() and the compiled Condition must change together.
 */
#include "contest/scoring.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contest/calendar.h"
#include "contest/document_access.h"
#include "contest/event_pipeline.h"
#include "contest/multiplier_sets.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;

using detail::fail;
using detail::trimmed_upper;

std::string upper(std::string_view s) { return text::to_upper(s); }

// Fills in the reason alone and leaves the other fields at their defaults, which is why
// manual_score() sets the points itself.
ScoreRow failed_row(std::string reason) {
    ScoreRow row;
    row.reason = std::move(reason);
    return row;
}

// Exactly one key is required: an object with both "all" and "any", or with a further key, is no
// group and is checked as a leaf instead.
bool is_group(const Document& node) {
    return node.is_object() && node.size() == 1 && (node.contains("all") || node.contains("any"));
}

bool evaluate(const Document& node, const FieldValues& values, int depth) {
    // matches() starts at 0 and each group adds one, so the limit also bounds the recursion on a
    // deeply nested document.
    if (depth > MAX_CONDITION_DEPTH) fail("条件の入れ子は12段までです。");
    if (is_group(node)) {
        const bool all = node.contains("all");
        const Document& items = node.begin().value();
        if (!items.is_array()) fail("AND/ORの条件は配列です。");
        // Stops at the first item that decides: a false one under "all", a true one under "any".
        // Later items are not looked at, so a fault in them stays unreported. An empty list gives
        // true for "all" and false for "any".
        for (const Document& item : items) {
            if (evaluate(item, values, depth + 1) != all) return !all;
        }
        return all;
    }
    keys(node, {"field", "op", "value"}, "条件");
    const Document& field_node = node["field"];
    const Document& op_node = node["op"];
    if (!field_node.is_string() || !op_node.is_string() ||
        std::find(FIELDS.begin(), FIELDS.end(), field_node.get_ref<const std::string&>()) == FIELDS.end()) {
        fail("未対応の条件項目・比較方法です。");
    }
    const std::string& field = field_node.get_ref<const std::string&>();
    const std::string& op = op_node.get_ref<const std::string&>();
    const Document& wanted = node["value"];
    // Both fields measure the exchange: "59913M" has length 6 and digits_length 5. The value is
    // read before the wanted number is checked, so a missing exchange or an unclear digit group is
    // reported first; Condition keeps the same order.
    if (field == "length" || field == "digits_length") {
        const std::optional<std::string> exchange = values("exchange");
        if (!exchange) fail("判定情報が未設定です: " + field);
        const auto count =
            static_cast<std::int64_t>(text::length(field == "length" ? *exchange : digits(*exchange)));
        if (!wanted.is_number_integer()) fail("桁数条件は0以上の整数と数値比較で指定してください。");
        // Such a bound does not fit the signed type used below, and no count can reach it: ne and
        // le hold, eq and ge do not.
        if (wanted.is_number_unsigned() &&
            wanted.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return op == "ne" || op == "le";
        }
        const auto n = wanted.get<std::int64_t>();
        if (op == "eq") return count == n;
        if (op == "ne") return count != n;
        if (op == "ge") return count >= n;
        if (op == "le") return count <= n;
        fail("桁数条件は0以上の整数と数値比較で指定してください。");
    }
    const std::optional<std::string> value = values(field);
    if (!value) fail("判定情報が未設定です: " + field);
    if (!wanted.is_string()) fail("文字条件は文字列と文字比較で指定してください。");
    // Both sides are upper-cased, so case does not count in any of the text comparisons.
    const std::string have = upper(*value);
    const std::string want = upper(wanted.get_ref<const std::string&>());
    if (op == "eq") return have == want;
    if (op == "ne") return have != want;
    if (op == "starts") return have.starts_with(want);
    // Splits the wanted text at commas and trims each item: "a1, b2" accepts the values "A1" and
    // "B2". Without a further comma, substr takes the whole rest as the last item. An empty item,
    // as in "A,,B", matches an empty value.
    if (op == "in") {
        std::string_view rest = want;
        while (true) {
            const std::size_t comma = rest.find(',');
            if (text::trim(rest.substr(0, comma)) == have) return true;
            if (comma == std::string_view::npos) return false;
            rest.remove_prefix(comma + 1);
        }
    }
    fail("文字条件は文字列と文字比較で指定してください。");
}

}  // namespace

namespace {
// The family of a mode already trimmed and upper-cased.
std::optional<std::string_view> upper_family(std::string_view m) {
    // Phone and most digital names must match in full; only the names in the last list may be part
    // of a longer mode.
    for (std::string_view phone : {"SSB", "USB", "LSB", "FM", "AM"}) {
        if (m == phone) return "phone";
    }
    if (m == "CW") return "cw";
    for (std::string_view digital : {"RTTY", "PSK", "PSK31", "Q65", "MSK144", "JT65", "JT9", "MFSK", "SSTV",
                                     "DATA", "DIG", "DV", "D-STAR", "DSTAR", "DMR", "C4FM", "DIGITALVOICE"}) {
        if (m == digital) return "digital";
    }
    // Found anywhere in the text, so "FT8 DXP" counts as digital too.
    for (std::string_view part : {"FT8", "FT4", "FT2", "FREEDV"}) {
        if (m.find(part) != std::string::npos) return "digital";
    }
    // The engine turns this into a failed row, so an unknown mode is reported and not scored as
    // some default family.
    return std::nullopt;
}
}  // namespace

// The result views a string literal, so it outlives the temporary text made here.
std::optional<std::string_view> family(std::string_view mode) { return upper_family(trimmed_upper(mode)); }

namespace {
// The only run of ASCII digits, as a view into `s`.
std::string_view digit_run(std::string_view s) {
    // "AB12C" gives "12"; "1A2" has two runs and "ABC" none, and both fail. The result points into
    // the caller's text and lasts only as long as that does.
    std::string_view run;
    std::size_t runs = 0;
    // The loop header does not advance i: a non-digit moves it by one, and a run moves it past its
    // last digit, so each run is counted once.
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        run = s.substr(start, i - start);
        ++runs;
    }
    if (runs != 1) fail("数字群を一つに特定できません: " + std::string(s));
    return run;
}
}  // namespace

std::string digits(std::string_view s) { return std::string(digit_run(s)); }

// Reads the document anew on every call; a run over many entries uses the compiled Condition
// instead. A value that is not set throws and does not count as a mismatch.
bool matches(const Document& condition, const FieldValues& values) { return evaluate(condition, values, 0); }

// ---- the schema-1 engine -------------------------------------------------------------------------

// The engine's parts are the types of ScoreSteps::Engine's members, which the header declares: a
// member's type may not be local to one file, so they have a namespace of their own.
namespace schema1 {

// The values of a working entry that schema-1 scoring reads, by the names conditions and
// extractions use.
enum class WorkField : std::uint8_t { mode, band, call, exchange, prefix, area, country, continent, none };

namespace {

// The position in NAMES is cast to the enum, so both must keep the same order: "call" is at index
// 2 and becomes WorkField::call. A new field needs a place in both and a larger array in Work;
// none has no slot.
WorkField work_field(std::string_view name) {
    static constexpr std::array<std::string_view, 8> NAMES = {"mode",   "band", "call",    "exchange",
                                                              "prefix", "area", "country", "continent"};
    const auto it = std::find(NAMES.begin(), NAMES.end(), name);
    return it == NAMES.end() ? WorkField::none : static_cast<WorkField>(it - NAMES.begin());
}

// `s` trimmed and upper-cased into `out`, reusing its storage.
void trimmed_upper_into(std::string& out, std::string_view s) {
    s = text::trim(s);
    // Only the ASCII path writes into the existing storage; other text needs the full conversion,
    // which makes a new string.
    if (!text::is_ascii(s)) {
        out = text::to_upper(s);
        return;
    }
    out.assign(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

// A value as text without a copy (a flag as "True" or "False").
std::string_view view_text(const ValueView& v) {
    if (v.kind == ValueView::Kind::flag) return v.flag ? "True" : "False";
    return v.text;
}

}  // namespace

// One entry's values, kept by the engine and refilled for every entry so that their storage is reused.
struct Work {
    // A slot may still hold an earlier entry's text while its present flag is false, so optional
    // fields have to be read through get().
    std::array<std::string, 8> values;
    std::array<bool, 8> present{};
    std::string scratch;  // a value upper-cased for a comparison

    // Null means that the entry has no such value. none is tested first because its index lies
    // past the end of the arrays.
    const std::string* get(WorkField f) const {
        const auto i = static_cast<std::size_t>(f);
        return f != WorkField::none && present[i] ? &values[i] : nullptr;
    }
    // Does not look at the present flag; meant for call, band and mode, which fill() has either
    // set or refused.
    const std::string& operator[](WorkField f) const { return values[static_cast<std::size_t>(f)]; }

    // A complete fill sets all eight present flags, so nothing of the previous entry shows
    // through. The order of the calls decides which fault is reported when an entry has several.
    // Area, prefix and country are stored as given and normalised only when compared or extracted.
    void fill(const Entries& entries, std::size_t i) {
        const auto put = [&](WorkField f) -> std::string& {
            present[static_cast<std::size_t>(f)] = true;
            return values[static_cast<std::size_t>(f)];
        };
        const auto optional = [&](WorkField f, Key key) {
            const ValueView v = entries.get(i, key);
            present[static_cast<std::size_t>(f)] = v.present();
            if (v.present()) values[static_cast<std::size_t>(f)].assign(view_text(v));
        };
        // Marked present even when the entry has none, so a length condition on a blank exchange
        // counts 0 and does not fail as unset.
        trimmed_upper_into(put(WorkField::exchange), view_text(entries.get(i, Key::exchange)));
        const auto required = [&](WorkField f, Key key, std::string_view name) {
            const ValueView v = entries.get(i, key);
            // A flag is refused here as well as a blank text, since these three fields build the
            // duplicate key and choose the points.
            if (v.kind != ValueView::Kind::text || text::trim(v.text).empty()) {
                fail(std::string(name) + "が未設定です。");
            }
            trimmed_upper_into(put(f), v.text);
        };
        required(WorkField::call, Key::call, "call");
        required(WorkField::band, Key::band, "band");
        required(WorkField::mode, Key::mode, "mode");
        optional(WorkField::area, Key::area);
        optional(WorkField::prefix, Key::prefix);
        optional(WorkField::country, Key::country);
        // An absent continent is accepted, but a present one must be one of the codes after
        // trimming and upper-casing: " eu" becomes "EU", while "Europe" or a blank text fails the
        // entry.
        const ValueView continent = entries.get(i, Key::continent);
        present[static_cast<std::size_t>(WorkField::continent)] = continent.present();
        if (continent.present()) {
            std::string& value = values[static_cast<std::size_t>(WorkField::continent)];
            trimmed_upper_into(value, view_text(continent));
            static constexpr std::string_view CONTINENTS[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};
            if (std::find(std::begin(CONTINENTS), std::end(CONTINENTS), value) == std::end(CONTINENTS)) {
                fail("大陸はAF/AN/AS/EU/NA/OC/SAで指定してください。");
            }
        }
    }

    // The value upper-cased: the value itself when it has nothing to change.
    std::string_view upper(const std::string& value) {
        // The result views either the argument or scratch, and the next call may overwrite
        // scratch, so only one result may be in use at a time.
        if (text::is_ascii(value) &&
            std::none_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            return value;
        }
        scratch = text::to_upper(value);
        return scratch;
    }
};

// A condition read once for a whole run: each node's value, comparison and wanted text ready for every
// entry, with the outcome `matches` gives, failures included. A node that the evaluation refuses keeps
// its message and fails where the evaluation would: a structural fault at once, a wrong wanted value
// or comparison after the entry's value has been read.
struct Condition {
    enum class Kind : std::uint8_t { all, any, leaf, fails };
    enum class Op : std::uint8_t { eq, ne, starts, in, ge, le };
    // Failing is the default, so failing() has only the message to add.
    Kind kind = Kind::fails;
    // With Kind::fails this is thrown at once; in a leaf it waits until the entry's value has been
    // read.
    std::string error;
    std::vector<Condition> items;
    std::string field_name;
    // For a name without a slot in Work this stays none, and the leaf then reports the value as
    // unset.
    WorkField field = WorkField::none;
    bool count = false, count_digits = false;
    bool huge = false, huge_result = false;  // a count bound beyond 64 bits, and what it gives
    Op op = Op::eq;
    std::int64_t bound = 0;
    std::string want;
    std::vector<std::string> choices;  // `in`: the trimmed items of the wanted text

    static Condition failing(std::string message) {
        Condition c;
        c.error = std::move(message);
        return c;
    }

    // Follows evaluate() check by check but returns a failing condition where that one throws. A
    // bad third item of an "any" therefore shows only for entries that the first two items do not
    // accept.
    static Condition compile(const Document& node, int depth) {
        if (depth > MAX_CONDITION_DEPTH) return failing("条件の入れ子は12段までです。");
        if (is_group(node)) {
            const Document& items = node.begin().value();
            if (!items.is_array()) return failing("AND/ORの条件は配列です。");
            Condition c;
            c.kind = node.contains("all") ? Kind::all : Kind::any;
            for (const Document& item : items) c.items.push_back(compile(item, depth + 1));
            return c;
        }
        // The message is kept and thrown per entry, so a faulty leaf that no entry reaches does
        // not stop the run.
        try {
            keys(node, {"field", "op", "value"}, "条件");
        } catch (const std::invalid_argument& e) {
            return failing(e.what());
        }
        const Document& field_node = node["field"];
        const Document& op_node = node["op"];
        if (!field_node.is_string() || !op_node.is_string() ||
            std::find(FIELDS.begin(), FIELDS.end(), field_node.get_ref<const std::string&>()) ==
                FIELDS.end()) {
            return failing("未対応の条件項目・比較方法です。");
        }
        Condition c;
        c.kind = Kind::leaf;
        c.field_name = field_node.get<std::string>();
        const std::string& op = op_node.get_ref<const std::string&>();
        const Document& wanted = node["value"];
        if (c.field_name == "length" || c.field_name == "digits_length") {
            constexpr std::string_view BAD = "桁数条件は0以上の整数と数値比較で指定してください。";
            c.count = true;
            c.count_digits = c.field_name == "digits_length";
            // Both count fields read the exchange, while field_name keeps the name from the rule
            // for the error message.
            c.field = WorkField::exchange;
            if (!wanted.is_number_integer()) {
                c.error = BAD;
            } else if (wanted.is_number_unsigned() &&
                       wanted.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                // Decided here once, because the bound has no signed 64-bit form; operator()
                // returns the stored outcome without looking at op or bound.
                c.huge = true;
                c.huge_result = op == "ne" || op == "le";
            } else {
                c.bound = wanted.get<std::int64_t>();
                if (op == "eq")
                    c.op = Op::eq;
                else if (op == "ne")
                    c.op = Op::ne;
                else if (op == "ge")
                    c.op = Op::ge;
                else if (op == "le")
                    c.op = Op::le;
                else
                    c.error = BAD;
            }
            return c;
        }
        constexpr std::string_view BAD = "文字条件は文字列と文字比較で指定してください。";
        c.field = work_field(c.field_name);
        if (!wanted.is_string()) {
            c.error = BAD;
            return c;
        }
        c.want = upper(wanted.get_ref<const std::string&>());
        if (op == "eq")
            c.op = Op::eq;
        else if (op == "ne")
            c.op = Op::ne;
        else if (op == "starts")
            c.op = Op::starts;
        else if (op == "in")
            c.op = Op::in;
        else
            c.error = BAD;
        // Split once here, so that an entry only compares its value with ready items; want "A1,
        // B2" gives the choices "A1" and "B2".
        if (c.op == Op::in) {
            std::string_view rest = c.want;
            while (true) {
                const std::size_t comma = rest.find(',');
                c.choices.emplace_back(text::trim(rest.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        return c;
    }

    // The order of the checks is part of the result: first the missing value, then for a digit
    // count the unclear digit group, then the stored error, and only then the comparison. Another
    // order would report a different message than evaluate() for the same entry.
    bool operator()(Work& w) const {
        switch (kind) {
            case Kind::fails:
                // fail() throws, so control does not run on into the group case.
                fail(error);
            case Kind::all:
            case Kind::any: {
                const bool all = kind == Kind::all;
                // The same short circuit as in evaluate(), with the same results for an empty
                // list.
                for (const Condition& item : items) {
                    if (item(w) != all) return !all;
                }
                return all;
            }
            case Kind::leaf:
                break;
        }
        const std::string* value = w.get(field);
        if (value == nullptr) fail("判定情報が未設定です: " + field_name);
        if (count) {
            const auto n = static_cast<std::int64_t>(text::length(count_digits ? digit_run(*value) : *value));
            if (!error.empty()) fail(error);
            if (huge) return huge_result;
            switch (op) {
                case Op::eq:
                    return n == bound;
                case Op::ne:
                    return n != bound;
                case Op::ge:
                    return n >= bound;
                // Only le is left: for a count, compile() stores one of four comparisons or an
                // error.
                default:
                    return n <= bound;
            }
        }
        if (!error.empty()) fail(error);
        const std::string_view have = w.upper(*value);
        switch (op) {
            case Op::eq:
                return have == want;
            case Op::ne:
                return have != want;
            case Op::starts:
                return have.starts_with(want);
            // Only in is left here, since ge and le are not accepted for text and carry an error.
            default:
                return std::find(choices.begin(), choices.end(), have) != choices.end();
        }
    }
};

}  // namespace schema1

// Holds the settings read from the rule, the running state of the entries so far, and buffers
// reused between entries. The constructor reads the rule without checking it, so it must be given
// a validated one. entry() is called once per entry in order, then finish() once.
struct ScoreSteps::Engine {
    using Condition = schema1::Condition;
    using Work = schema1::Work;
    using WorkField = schema1::WorkField;

    struct Extraction {
        std::optional<Condition> when;  // registered rules only
        // Serves the error message; the lookup itself goes through field.
        std::string source;
        WorkField field = WorkField::none;
        std::string kind;
        // Counted in characters from 0 on the trimmed text, and used by the "slice" kind alone.
        std::size_t start = 0;
        std::size_t length = 0;
    };
    struct Band {
        std::string name;
        Decimal points;
        // The distinct multipliers worked on this band, whose number finish() multiplies by the
        // band's points under band_sum.
        std::unordered_set<std::string> tokens;
    };

    Document rule;  // the engine's own copy
    Decimal phone, cw, digital;
    std::vector<std::pair<Condition, Decimal>> conditions;
    bool duplicates = false, by_mode = false;
    std::string multi1_kind;
    bool per_band = false;
    Extraction plain;
    std::vector<Extraction> registered;
    std::string multi2_kind;
    Decimal multi2_value;
    Condition multi2_condition;
    bool band_sum = false;

    // Keys of the entries scored without failure. A failed entry leaves no key, so a later correct
    // one with the same call is not a duplicate of it.
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> counted;
    std::vector<Band> bands;
    // Maps a band name to its position in bands; a position stays right when the vector grows,
    // where a pointer would not.
    std::unordered_map<std::string, std::size_t> band_index;
    std::unordered_set<std::string> qualifying_bands;
    std::int64_t qualifying = 0;
    Score score;
    std::size_t next = 0;
    // Storage reused from entry to entry.
    Work work;
    std::string duplicate_key, counted_key, token_text;

    explicit Engine(Document validated) : rule(std::move(validated)) {
        const Document& points = rule["points"];
        phone = decimal(points["phone"]);
        cw = decimal(points["cw"]);
        digital = decimal(points["digital"]);
        for (const Document& entry : rule["conditions"])
            conditions.emplace_back(Condition::compile(entry["when"], 0), decimal(entry["points"]));
        duplicates = rule["duplicate"]["enabled"].get<bool>();
        by_mode = rule["duplicate"]["by_mode"].get<bool>();
        const Document& m1 = rule["multi1"];
        multi1_kind = m1["kind"].get<std::string>();
        per_band = m1["per_band"].get<bool>();
        // Used for every kind but "registered". Start and length are read whatever the kind is, so
        // the rule has to carry them even when nothing is sliced.
        plain = {std::nullopt,
                 "exchange",
                 WorkField::exchange,
                 multi1_kind,
                 m1["start"].get<std::size_t>(),
                 m1["length"].get<std::size_t>()};
        if (multi1_kind == "registered") {
            for (const Document& r : m1["rules"]) {
                const std::string source = r["source"].get<std::string>();
                registered.push_back({Condition::compile(r["when"], 0), source, schema1::work_field(source),
                                      r["kind"].get<std::string>(), r["start"].get<std::size_t>(),
                                      r["length"].get<std::size_t>()});
            }
        }
        const Document& m2 = rule["multi2"];
        multi2_kind = m2["kind"].get<std::string>();
        multi2_value = decimal(m2["value"]);
        // Compiled for every kind but evaluated only for "bands" and "qsos", so a condition that
        // cannot be evaluated has no effect under "off" or "fixed".
        multi2_condition = Condition::compile(m2["condition"], 0);
        band_sum = rule["formula"] == "band_sum";
    }

    std::string token(const Extraction& x) {
        const std::string* source = work.get(x.field);
        if (source == nullptr || text::trim(*source).empty()) fail("マルチ抽出元が空欄です: " + x.source);
        // Trimmed before positions are counted, because area, prefix and country are stored as the
        // entry gave them.
        schema1::trimmed_upper_into(token_text, *source);
        if (x.kind == "digits") return std::string(digit_run(token_text));
        // For "AB1234" with start 2 and length 4 the token is "1234"; with length 5 the text would
        // need 7 characters and the entry fails. Text beyond ASCII is cut by characters, not
        // bytes, so the positions mean the same there.
        if (x.kind == "slice") {
            if (text::is_ascii(token_text)) {
                if (token_text.size() < x.start + x.length) fail("抽出位置がナンバーの範囲を超えます。");
                return token_text.substr(x.start, x.length);
            }
            const std::u32string chars = text::to_u32(token_text);
            if (chars.size() < x.start + x.length) fail("抽出位置がナンバーの範囲を超えます。");
            return text::from_u32(std::u32string_view(chars).substr(x.start, x.length));
        }
        // Any other kind takes the whole trimmed, upper-cased value.
        return token_text;
    }

    // Works in two halves: first everything that can fail on the entry's data, then the changes to
    // the running state. A throw in the first half thus leaves sums, keys and multipliers as they
    // were, and step() records the failure.
    void entry(const Entries& entries, std::size_t i) {
        Work& w = work;
        w.fill(entries, i);
        const std::string& mode = w[WorkField::mode];
        const std::string& band = w[WorkField::band];
        const std::optional<std::string_view> fam = upper_family(mode);
        // Thrown before the row is made, so there is nothing to take back.
        if (!fam) fail("未分類のモード: " + mode);
        // The separator keeps neighbouring parts apart, so "AB" with "C" and "A" with "BC" give
        // different keys. With by_mode the mode itself is added, not its family: USB and LSB are
        // two keys.
        duplicate_key.assign(w[WorkField::call]);
        duplicate_key += '\x1f';
        duplicate_key += band;
        duplicate_key += '\x1f';
        if (by_mode) duplicate_key += mode;
        const bool duplicate = duplicates && seen.find(duplicate_key) != seen.end();

        // The row is made in its place (the rows are reserved); an entry that fails leaves none.
        ScoreRow& row = score.rows.emplace_back();
        try {
            Decimal points = *fam == "phone" ? phone : *fam == "cw" ? cw : digital;
            row.reason = "通常点";
            // A duplicate gets zero points without asking the conditions, and as its points are
            // not positive it brings no multiplier either.
            if (duplicate) {
                points = Decimal{};
                row.reason = "重複";
            } else {
                // The first condition that holds gives the points, so their order in the rule
                // matters; the reason counts them from 1.
                for (std::size_t n = 0; n < conditions.size(); ++n) {
                    if (conditions[n].first(w)) {
                        points = conditions[n].second;
                        row.reason = "条件 " + std::to_string(n + 1);
                        break;
                    }
                }
            }

            std::optional<std::string> tok;
            // A row without positive points skips the extraction, so a malformed exchange does not
            // fail a duplicate.
            if (points.sign() > 0 && multi1_kind != "off") {
                const Extraction* x = &plain;
                if (multi1_kind == "registered") {
                    x = nullptr;
                    // The first matching extraction is used. A scoring entry that matches none
                    // fails, because its multiplier cannot be told.
                    for (std::size_t n = 0; n < registered.size(); ++n) {
                        if ((*registered[n].when)(w)) {
                            x = &registered[n];
                            row.reason += " / マルチ抽出 " + std::to_string(n + 1);
                            break;
                        }
                    }
                    if (x == nullptr) fail("一致するマルチ抽出ルールがありません。");
                }
                tok = token(*x);
            }
            // The condition comes last, so it is evaluated, and can fail, only for scoring rows of
            // the two kinds that use it.
            const bool qualifies =
                points.sign() > 0 && (multi2_kind == "bands" || multi2_kind == "qsos") && multi2_condition(w);

            // Everything that may fail is done; the sum is formed before any state changes.
            const auto band_it = band_index.find(band);
            const Decimal subtotal =
                (band_it == band_index.end() ? Decimal{} : bands[band_it->second].points) + points;

            // Only a run that looks for duplicates reads the keys seen.
            if (duplicates && !duplicate) seen.insert(duplicate_key);
            std::size_t b = 0;
            if (band_it == band_index.end()) {
                b = bands.size();
                band_index.emplace(band, b);
                bands.push_back({band, Decimal{}, {}});
            } else {
                b = band_it->second;
            }
            bands[b].points = subtotal;
            if (tok) {
                // With per_band the token "13" on two bands gives two keys and counts twice;
                // without it the band part is empty and the token counts once.
                counted_key.assign(per_band ? std::string_view(band) : std::string_view());
                counted_key += '\x1f';
                counted_key += *tok;
                const bool fresh = counted.find(counted_key) == counted.end();
                if (fresh) counted.insert(counted_key);
                row.multiplier_judgement = fresh ? "新規" : "既出";
                // Kept per band whatever per_band says, because band_sum multiplies each band by
                // its own tokens.
                if (bands[b].tokens.find(*tok) == bands[b].tokens.end()) bands[b].tokens.insert(*tok);
            }
            if (qualifies && qualifying_bands.find(band) == qualifying_bands.end())
                qualifying_bands.insert(band);
            // "qsos" uses this count of qualifying entries, "bands" the number of distinct bands
            // collected above.
            if (qualifies) ++qualifying;
            row.points = points;
            row.multi = std::move(tok);
        } catch (...) {
            // Takes the unfinished row back, since step() adds a failed row for the entry and rows
            // must stay in line with the entries.
            score.rows.pop_back();
            throw;
        }
    }

    // Take 10 points with 3 multipliers on one band and 4 points with 2 on another. With band_sum
    // the base is 10 × 3 + 4 × 2 = 38; otherwise, with per_band, it is 14 × 5 = 70. The base is
    // then multiplied by the second multiplier.
    void finish() {
        Decimal points;
        Decimal base;
        for (const Band& band : bands) {
            points += band.points;
            if (band_sum) {
                base += multi1_kind == "off" ? band.points
                                             : band.points * static_cast<std::int64_t>(band.tokens.size());
            }
        }
        score.points = points;
        // Without a first multiplier the factor is 1, so the points pass through unchanged.
        score.multi1 = multi1_kind == "off" ? 1 : static_cast<std::int64_t>(counted.size());
        if (multi2_kind == "off") {
            score.multi2 = Decimal(1);
        } else if (multi2_kind == "fixed") {
            score.multi2 = multi2_value;
        } else if (multi2_kind == "bands") {
            score.multi2 = Decimal(static_cast<std::int64_t>(qualifying_bands.size()));
        } else {
            score.multi2 = Decimal(qualifying);
        }
        if (!band_sum) base = points * score.multi1;
        // One failed entry is enough to leave the total at its default; points and multipliers are
        // still filled in from the entries that passed.
        if (score.problems.empty()) score.total = base * score.multi2;
    }
};

// The state of a schema-2 run. SetSteps does the scoring, while the problems and the category
// found by prepare wait here until finish needs them after the last step.
struct ScoreSteps::Extended {
    Document rule;  // with the calendar applied
    bool with_event = false;
    std::optional<SetSteps> steps;
    std::vector<std::string> problems;
    std::optional<EventCategory> category;
};

// Entries and context are kept as pointers, so the caller must keep both alive until the run ends;
// the rule is copied and may go.
ScoreSteps::ScoreSteps(const Document& rule, const Entries& entries, const Document* context)
    : entries_(&entries), context_(context) {
    // Checked where it stands, so that no unchecked tree is ever copied; the failure waits for the
    // first step, where callers expect it.
    try {
        validate_working(rule);
    } catch (const std::invalid_argument& e) {
        failure_ = e.what();
        return;
    }
    rule_ = std::make_unique<Document>(rule);
}
// Defined here, where Engine and Extended are complete types, as their owning pointers need that
// to destroy them. The moves stand here for the same reason.
ScoreSteps::~ScoreSteps() = default;
ScoreSteps::ScoreSteps(ScoreSteps&&) noexcept = default;
ScoreSteps& ScoreSteps::operator=(ScoreSteps&&) noexcept = default;

// Gives a progress count while entries remain and the Score once at the end; a call after that is
// a logic error. A faulty entry is recorded in the Score, while a faulty rule or an overflow in
// the totals throws.
std::variant<std::size_t, Score> ScoreSteps::step() {
    if (done_) throw std::logic_error("the scoring run has ended");
    if (!engine_ && !extended_) {
        // Nothing has been built at this point, so every further call throws the same message
        // again.
        if (failure_) fail(*failure_);
        Document checked = std::move(*rule_);
        rule_.reset();
        if (checked["schema"] == 2) {
            extended_ = std::make_unique<Extended>();
            Extended& x = *extended_;
            // Gives a new document only when the calendar changes something to work with;
            // otherwise the checked rule is moved on as it is.
            std::optional<Document> calendar = working_rule(checked, context_);
            x.rule = calendar ? std::move(*calendar) : std::move(checked);
            x.with_event = x.rule.contains("event");
            if (x.with_event) {
                // The event's preparation supplies the rows; without an event they are taken one
                // to one from the entries.
                Prepared prepared = prepare(x.rule, *entries_, context_);
                x.problems = std::move(prepared.problems);
                x.category = std::move(prepared.category);
                x.steps.emplace(x.rule, std::move(prepared.rows), true);
            } else {
                std::vector<WorkingRow> rows;
                rows.reserve(entries_->size());
                for (std::size_t i = 0; i < entries_->size(); ++i) rows.push_back(working_row(*entries_, i));
                x.steps.emplace(x.rule, std::move(rows), false);
            }
        } else {
            engine_ = std::make_unique<Engine>(std::move(checked));
            engine_->score.rows.reserve(entries_->size());
            // Nearly every entry adds a key: one table of the final size instead of repeated rehashing.
            if (engine_->duplicates) engine_->seen.reserve(entries_->size());
        }
    }
    if (extended_) {
        Extended& x = *extended_;
        auto result = x.steps->step();
        // A progress count goes straight to the caller; the steps below are for the finished
        // score.
        if (std::holds_alternative<std::size_t>(result)) return result;
        Score& done = std::get<Score>(result);
        if (x.with_event) {
            try {
                // Changes the score in place and still reads the rows held by SetSteps, so it must
                // come before extended_ is released.
                finish(done, x.steps->rows(), x.category, x.problems);
            } catch (const std::overflow_error&) {
                fail(std::string(SCORE_OVERFLOW_MESSAGE));
            }
        }
        done_ = true;
        extended_.reset();
        return result;
    }
    Engine& e = *engine_;
    const std::size_t total = entries_->size();
    while (e.next < total) {
        // Advanced before the entry is scored, so an entry that fails is not tried again.
        const std::size_t i = e.next++;
        try {
            e.entry(*entries_, i);
        } catch (const std::invalid_argument& failure) {
            // A failure costs only this entry: it gets a row with the message, and the problem
            // list names it counting from 1, so index 2 is reported as "3行目".
            e.score.rows.push_back(failed_row(failure.what()));
            e.score.problems.push_back(std::to_string(i + 1) + "行目: " + failure.what());
        } catch (const std::overflow_error&) {
            e.score.rows.push_back(failed_row(std::string(SCORE_OVERFLOW_MESSAGE)));
            e.score.problems.push_back(std::to_string(i + 1) +
                                       "行目: " + std::string(SCORE_OVERFLOW_MESSAGE));
        }
        // When the number of entries is a multiple of STEP, the last pause comes after the last
        // entry: with 2 × STEP entries, two calls return counts and the third returns the Score.
        if (e.next % STEP == 0) return e.next;
    }
    try {
        e.finish();
    } catch (const std::overflow_error&) {
        // An overflow in the totals belongs to no single entry, so it ends the whole run as an
        // error.
        fail(std::string(SCORE_OVERFLOW_MESSAGE));
    }
    done_ = true;
    // Moved out before the engine that owns it is released.
    Score result = std::move(e.score);
    engine_.reset();
    return result;
}

ScoreSteps score_steps(const Document& rule, const Entries& entries, const Document* context) {
    return ScoreSteps(rule, entries, context);
}

Score score(const Document& rule, const Entries& entries, const Document* context) {
    ScoreSteps steps(rule, entries, context);
    // Progress counts are dropped; the loop ends with the Score or with an exception from a step.
    while (true) {
        auto result = steps.step();
        if (Score* done = std::get_if<Score>(&result)) return std::move(*done);
    }
}

// Gives each entry a row with zero points and a fixed reason, and a total of zero. No rule is
// read, so nothing is checked and no problems are reported.
Score manual_score(const Entries& entries) {
    Score s;
    s.rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        s.rows.push_back(failed_row("手動モード"));
        s.rows.back().points = Decimal{};
    }
    s.multi2 = Decimal(1);
    s.total = Decimal{};
    return s;
}

}  // namespace kavlo::contest
