/*
 * Turns raw values into checked text: normalised strings, tokens without blanks, decimal numbers
 * and integers of 0 or more. clean does the text work and token builds on it; their Document
 * overloads insist on a string first. numeric and integer read a Document through decimal_of,
 * which reports an unusable value as nullopt and leaves the refusal to them.
 */
#include "contest/rules/field_text.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;

}  // namespace

using store::kit::Decimal;

std::optional<Decimal> decimal_of(const Document& value) {
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number()) {
        try {
            // A failed conversion becomes nullopt, so each caller can refuse with its own message.
            return decimal(value);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!value.is_string()) return std::nullopt;
    return Decimal::parse(text::trim(value.get_ref<const std::string&>()));
}

std::string clean(std::string_view value, std::string_view label, bool required, bool ascii_only) {
    // ASCII is its own NFKC form: the normalisation is needed only beyond it.
    const bool ascii =
        std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Normalising comes before trimming and the character test: a full-width space turns into a
    // plain one that can be trimmed, and a full-width '<' is caught below. Full-width digits
    // become ASCII and so pass ascii_only.
    std::string out(ascii ? text::trim(value) : text::trim(text::nfkc(value)));
    if (required && out.empty()) fail(std::string(label) + "を入力してください。");
    bool above_ascii = false;
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '<' || c == '>')
            fail(std::string(label) + "には改行・制御文字・<・>を使用できません。");
        if (b > 0x7E) above_ascii = true;
    }
    if (ascii_only && above_ascii) fail(std::string(label) + "は半角英数字・記号で入力してください。");
    return out;
}

std::string clean(const Document& value, std::string_view label, bool required, bool ascii_only) {
    // A null or a number is refused even when required is false; an optional value left blank must
    // be an empty string.
    if (!value.is_string()) fail(std::string(label) + "は文字列で指定してください。");
    return clean(std::string_view(value.get_ref<const std::string&>()), label, required, ascii_only);
}

Fields with_comments(const Fields& fields, const std::vector<std::string>& lines) {
    if (lines.empty()) return fields;
    std::string comments(text::trim(text_of(member(&fields, "comments"))));
    // "QRP" with the lines "A" and "B" gives "QRP A B"; without an earlier comment there is no
    // leading space.
    for (const std::string& line : lines) comments += (comments.empty() ? "" : " ") + line;
    Fields out = fields;
    out["comments"] = std::move(comments);
    return out;
}

std::string token(std::string_view value, std::string_view label, bool required) {
    std::string out = clean(value, label, required, true);
    // clean has already trimmed the ends, so a space found here is an inner one, as in "AB 12".
    if (std::any_of(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\t'; }))
        fail(std::string(label) + "の途中に空白は入れられません。");
    return out;
}

std::string token(const Document& value, std::string_view label, bool required) {
    if (!value.is_string()) fail(std::string(label) + "は文字列で指定してください。");
    return token(std::string_view(value.get_ref<const std::string&>()), label, required);
}

std::string numeric(const Decimal& value) { return value.to_string(); }

std::string numeric(const Document& value) {
    const std::optional<Decimal> d = decimal_of(value);
    if (!d) fail("数値で指定してください。");
    return numeric(*d);
}

std::string integer(const Document& value, std::string_view label) {
    std::optional<Decimal> d = decimal_of(value);
    if (!d && value.is_string()) {
        // Infinities and NaN are numbers that are not finite, not text that is no number.
        const std::string t = text::ascii_lower(text::trim(value.get_ref<const std::string&>()));
        for (std::string_view word :
             {"inf", "+inf", "-inf", "infinity", "+infinity", "-infinity", "nan", "+nan", "-nan"}) {
            if (t == word) fail(std::string(label) + "は0以上の整数である必要があります。");
        }
    }
    if (!d) fail(std::string(label) + "は整数である必要があります。");
    // Zero passes; negative and fractional values share one message.
    if (!d->is_integer() || d->sign() < 0) fail(std::string(label) + "は0以上の整数である必要があります。");
    return d->to_string();
}

}  // namespace kavlo::contest
