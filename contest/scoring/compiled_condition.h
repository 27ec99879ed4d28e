#pragma once
// Conditions compiled once per scoring run: each node's field, comparison and wanted text read from
// the rule once, then judged for every row against views of its values, with the outcomes and the
// failures `matches` gives. Shared by the schema-1 engine and the schema-2 multiplier-set steps.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/document_access.h"
#include "contest/rules/rule_document.h"
#include "store/kit/text.h"

namespace kavlo::contest::compiled {

// The values of a working entry that conditions and extractions read, by their names.
enum class WorkField : std::uint8_t { mode, band, call, exchange, prefix, area, country, continent, none };

WorkField work_field(std::string_view name);

// Whether a condition node is an "all" or "any" group.
bool is_group(const Document& node);

// The only run of ASCII digits, as a view into `s`; else "数字群を一つに特定できません: {s}".
std::string_view digit_run(std::string_view s);

// A condition read once for a whole run: each node's value, comparison and wanted text ready for every
// entry, with the outcome `matches` gives, failures included. A node that the evaluation refuses keeps
// its message and fails where the evaluation would: a structural fault at once, a wrong wanted value
// or comparison after the entry's value has been read.
struct Condition {
    enum class Kind : std::uint8_t { all, any, leaf, fails };
    enum class Op : std::uint8_t { eq, ne, starts, in, ge, le };
    Kind kind = Kind::fails;
    std::string error;
    std::vector<Condition> items;
    std::string field_name;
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

    // A condition of a valid or invalid rule; never fails itself.
    static Condition compile(const Document& node, int depth);

    // The outcome for one row. `W` gives `const std::string_view* get(WorkField)` (nullptr: no value)
    // and `std::string_view upper(std::string_view)` (the text upper-cased, valid until its next use).
    template <class W>
    bool operator()(W& w) const {
        switch (kind) {
            case Kind::fails:
                detail::fail(error);
            case Kind::all:
            case Kind::any: {
                const bool all = kind == Kind::all;
                for (const Condition& item : items) {
                    if (item(w) != all) return !all;
                }
                return all;
            }
            case Kind::leaf:
                break;
        }
        const std::string_view* value = w.get(field);
        if (value == nullptr) detail::fail("判定情報が未設定です: " + field_name);
        if (count) {
            const auto n = static_cast<std::int64_t>(
                store::kit::text::length(count_digits ? digit_run(*value) : *value));
            if (!error.empty()) detail::fail(error);
            if (huge) return huge_result;
            switch (op) {
                case Op::eq:
                    return n == bound;
                case Op::ne:
                    return n != bound;
                case Op::ge:
                    return n >= bound;
                default:
                    return n <= bound;
            }
        }
        if (!error.empty()) detail::fail(error);
        const std::string_view have = w.upper(*value);
        switch (op) {
            case Op::eq:
                return have == want;
            case Op::ne:
                return have != want;
            case Op::starts:
                return have.starts_with(want);
            default:
                return std::find(choices.begin(), choices.end(), have) != choices.end();
        }
    }
};

}  // namespace kavlo::contest::compiled
