#pragma once
// The submission fields and their texts, as the entry conditions, the exchange checks and the writers
// read them: cleaned texts and tokens, plain and whole numbers, a decimal written either way, and the
// comments a check adds to.
//
// Every refusal is a std::invalid_argument with the complete Japanese message.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "store/kit/decimal.h"

namespace kavlo::contest {

// The submission fields: an object of texts, flags and lists.
using Fields = Document;

// NFKC and trimmed. Not text: "{label}は文字列で指定してください。"; empty while required:
// "{label}を入力してください。"; a control character, U+007F, "<" or ">":
// "{label}には改行・制御文字・<・>を使用できません。"; with ascii_only, anything above U+007E:
// "{label}は半角英数字・記号で入力してください。".
std::string clean(const Document& value, std::string_view label, bool required = false,
                  bool ascii_only = false);
std::string clean(std::string_view value, std::string_view label, bool required = false,
                  bool ascii_only = false);
inline std::string clean(const std::string& value, std::string_view label, bool required = false,
                         bool ascii_only = false) {
    return clean(std::string_view(value), label, required, ascii_only);
}
// clean with ascii_only, and no white space inside: "{label}の途中に空白は入れられません。".
std::string token(const Document& value, std::string_view label, bool required = true);
std::string token(std::string_view value, std::string_view label, bool required = true);
inline std::string token(const std::string& value, std::string_view label, bool required = true) {
    return token(std::string_view(value), label, required);
}
// A number (or its text) as a plain decimal: 2.50 -> 2.5, 10.0 -> 10, 100 -> 100, never an exponent.
std::string numeric(const Document& value);
std::string numeric(const store::kit::Decimal& value);
// A non-negative whole number as plain digits (007 -> 7). Not a number: "{label}は整数である必要があり
// ます。"; not whole or negative: "{label}は0以上の整数である必要があります。".
std::string integer(const Document& value, std::string_view label);
// A decimal number written as text or given as a JSON number; nullopt for anything else.
std::optional<store::kit::Decimal> decimal_of(const Document& value);

// A copy of the fields whose `comments` is the existing comments (trimmed, left out when empty) and
// the lines, all joined by single blanks; the fields unchanged when there is no line.
Fields with_comments(const Fields& fields, const std::vector<std::string>& lines);

}  // namespace kavlo::contest
