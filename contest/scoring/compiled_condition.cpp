/*
 * Turns a rule's JSON condition into a tree of `Condition` nodes once, so that judging a row needs
 * no further JSON access. `compile` calls itself for the items of a group; for a leaf it picks
 * either the count form, which compares a length with a number, or the text form, which compares
 * upper-cased text. Faults are stored in the node instead of thrown, and surface only when a row's
 * evaluation reaches that node.
 */
#include "contest/scoring/compiled_condition.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace kavlo::contest::compiled {

namespace text = store::kit::text;

using detail::fail;

WorkField work_field(std::string_view name) {
    static constexpr std::array<std::string_view, 8> NAMES = {"mode",   "band", "call",    "exchange",
                                                              "prefix", "area", "country", "continent"};
    const auto it = std::find(NAMES.begin(), NAMES.end(), name);
    // The position becomes the enum value, so the names must stand in the order of `WorkField`:
    // "band" is at 1, which is `WorkField::band`.
    return it == NAMES.end() ? WorkField::none : static_cast<WorkField>(it - NAMES.begin());
}

bool is_group(const Document& node) {
    return node.is_object() && node.size() == 1 && (node.contains("all") || node.contains("any"));
}

std::string_view digit_run(std::string_view s) {
    std::string_view run;
    std::size_t runs = 0;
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
    // `A123B` gives `123`; `12A34` has two runs and fails, as does a text without digits.
    if (runs != 1) fail("数字群を一つに特定できません: " + std::string(s));
    return run;
}

namespace {
std::string upper_text(std::string_view s) { return text::to_upper(s); }
}  // namespace

Condition Condition::compile(const Document& node, int depth) {
    // A group nested too deep becomes one failing item and its siblings still count: an `any`
    // whose earlier item holds never reaches it.
    if (depth > MAX_CONDITION_DEPTH) return failing("条件の入れ子は12段までです。");
    if (is_group(node)) {
        const Document& items = node.begin().value();
        if (!items.is_array()) return failing("AND/ORの条件は配列です。");
        Condition c;
        // An empty array compiles too: `all` then gives true and `any` false.
        c.kind = node.contains("all") ? Kind::all : Kind::any;
        for (const Document& item : items) c.items.push_back(compile(item, depth + 1));
        return c;
    }
    try {
        keys(node, {"field", "op", "value"}, "条件");
    } catch (const std::invalid_argument& e) {
        return failing(e.what());
    }
    const Document& field_node = node["field"];
    const Document& op_node = node["op"];
    // The type checks come first, because `get_ref` throws on a value that isn't a string.
    if (!field_node.is_string() || !op_node.is_string() ||
        std::find(FIELDS.begin(), FIELDS.end(), field_node.get_ref<const std::string&>()) == FIELDS.end()) {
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
        c.field = WorkField::exchange;
        if (!wanted.is_number_integer()) {
            c.error = BAD;
        } else if (wanted.is_number_unsigned() &&
                   wanted.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            c.huge = true;
            // No length reaches such a bound, so "ne" and "le" hold for each row, while "eq" and
            // "ge" fail.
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
    c.want = upper_text(wanted.get_ref<const std::string&>());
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
    // With `JA, DX` the choices are `JA` and `DX`; an empty item, as in `JA,,DX`, is kept and
    // matches an empty value.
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

}  // namespace kavlo::contest::compiled
