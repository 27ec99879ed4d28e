#pragma once
// The contest rule document: a declarative JSON text with an exact key set at every level and no
// executable expression. Here: its validation (top level and condition trees, and the two shared
// checks every section validator uses), the strict text form (loads/dumps), the new-rule template,
// the name sort key and labels, and the one-time migration of an outdated shipped rule.
//
// Every failure is a std::invalid_argument whose text is the complete Japanese message to show.
// Validation never changes a document.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "store/kit/decimal.h"

namespace kavlo::contest {

using Document = nlohmann::ordered_json;

// The fields a condition leaf may test and its operators.
inline constexpr std::array<std::string_view, 10> FIELDS = {
    "mode", "band", "call", "exchange", "prefix", "length", "digits_length", "area", "country", "continent"};
inline constexpr std::array<std::string_view, 6> OPS = {"eq", "ne", "starts", "in", "ge", "le"};

// The deepest level below the root at which a condition node may stand.
inline constexpr int MAX_CONDITION_DEPTH = 12;

// The document itself when it is a valid rule; else the first failing check's message.
const Document& validate(const Document& rule);

// The key the calendar puts on a working copy of a rule it has applied; it is no key of the document.
inline constexpr std::string_view CALENDAR_MARKER = "_calendar_applied";
// validate() of a working copy, the calendar's marker not counted as a key.
const Document& validate_working(const Document& rule);

// One condition tree whose root stands at `depth`.
void condition(const Document& node, int depth = 0);

// The value is an object whose key set is exactly `expected`; else "{label}
// の項目が不足、または未対応です。".
void keys(const Document& value, std::initializer_list<std::string_view> expected, std::string_view label);

// An integer or real (never a boolean), finite, 0 to 100000000, at most six decimals; else
// "{label} は0～100000000、小数6桁以内の有限数です。".
void number(const Document& value, std::string_view label);

// A number that passed `number`, exactly: an integer as it is, a real from its shortest text (0.1 is
// 0.1, never the binary fraction).
store::kit::Decimal decimal(const Document& value);

// The text of rule bytes: one leading byte-order mark dropped; bytes that are not UTF-8 are a value
// error.
std::string decode_text(std::string_view bytes);

// Reads a rule strictly (a repeated key, integers and reals kept apart, nesting bounded) and validates
// it. "JSONのキーが重複しています: {key}" or "JSON形式が不正です: {reason}" before validation.
Document loads(std::string_view text);

// The canonical text of a valid rule: two-space indentation, keys in document order, non-ASCII as
// itself, reals in their shortest form keeping ".0", one final LF. The same document always gives
// the same bytes.
std::string dumps(const Document& rule);

// The template every new rule starts from (a fresh copy on each call).
Document default_rule();

// (group, folded text): group 0 for a text starting with an ASCII letter or digit, 1 with a hiragana
// (katakana count as hiragana), 2 otherwise; the text NFKC, trimmed, case-folded, katakana as hiragana.
struct NameKey {
    int group = 2;
    std::string folded;
    auto operator<=>(const NameKey&) const = default;
};
NameKey name_key(std::string_view text);

// Display order of rules: name group and reading (sort_name when not blank, else name), newest year
// first, then identifier.
struct RuleSortKey {
    int group = 2;
    std::string folded;
    std::int64_t minus_year = 0;
    std::string id;
    auto operator<=>(const RuleSortKey&) const = default;
};
RuleSortKey rule_sort_key(const Document& rule);

// "{name}（{year}）".
std::string rule_label(const Document& rule);

// The label with the month of the earliest event window added: "X（2026）" -> "X（2026/3）".
std::string management_rule_label(const Document& rule, std::string_view label);

// The seeding hook for the rule folder: the shipped bytes when the local rule differs from the
// shipped one only by the "opplace" entries of its submission's required fields; nullopt (keep the
// local file) otherwise and on any failure.
std::optional<std::string> migrate_legacy(const std::string& name, const std::string& local,
                                          const std::string& shipped);

}  // namespace kavlo::contest
