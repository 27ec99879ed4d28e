#pragma once
// The text kit: every Unicode and encoding helper the system needs, in one place. Text is UTF-8 in
// std::string throughout. Ordering by code point is plain byte comparison of UTF-8 strings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::kit::text {

// ---- UTF-8 ------------------------------------------------------------------------------------
// Strict validation: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool valid_utf8(std::string_view s);
// Decodes the code point at s[pos] and advances pos. The input must be valid UTF-8; an ill-formed
// byte decodes as U+FFFD and advances pos by one. std::out_of_range when pos is at the end.
char32_t next_code_point(std::string_view s, std::size_t& pos);
// Decodes the code point that ends at s[pos-1] and moves pos back to its first byte (U+FFFD and one
// byte back for ill-formed input). std::out_of_range when pos is 0.
char32_t prev_code_point(std::string_view s, std::size_t& pos);
// std::invalid_argument for a surrogate or a value above U+10FFFF (as from_u32).
void append_utf8(std::string& out, char32_t cp);
std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
// Any bytes as UTF-8 text: each maximal ill-formed part (the longest start of a valid sequence, or
// else one byte) becomes one U+FFFD, as Python's "replace" and WHATWG decoders do.
std::string utf8_lossy(std::string_view bytes);
// Number of code points: the length every limit on a text counts, never bytes.
std::size_t length(std::string_view s);

// ---- Unicode (ICU) ----------------------------------------------------------------------------
// These five refuse ill-formed UTF-8 with std::invalid_argument.
std::string nfkc(std::string_view s);
// Canonical composition only: the form that makes two spellings of one name compare equal.
std::string nfc(std::string_view s);
// Full Unicode upper-casing (one character may become several: "ß" -> "SS"); plain ASCII, the common
// case of machine fields, takes a path without the Unicode tables.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// Full Unicode case folding, for case-insensitive comparison.
std::string casefold(std::string_view s);

// ---- white space and line boundaries ----------------------------------------------------------
// The white space every trim and split of the system uses: TAB, LF, VT, FF, CR, U+001C-U+001F, space,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and the ideographic space
// U+3000.
bool is_space(char32_t cp);
// The line boundaries of the KV format: LF, CR, VT, FF, U+001C-U+001E, U+0085, U+2028, U+2029.
bool is_line_boundary(char32_t cp);
// The text without the white space at either end.
std::string_view trim_both_ends(std::string_view s);
// As trim_both_ends; a text that begins and ends with a visible ASCII character (most do) is handed
// back at once, without a call.
inline std::string_view trim(std::string_view s) {
    const auto visible = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x80;
    };
    return !s.empty() && visible(s.front()) && visible(s.back()) ? s : trim_both_ends(s);
}
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);
// Whether the text is empty or white space only.
bool is_blank(std::string_view s);
// Splits at every line boundary (CR LF counts as one); each line keeps its ending when keep_ends.
// A text that ends with a boundary has no empty last line; empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view s, bool keep_ends = false);

// The same boundaries at the byte level, for scanners over UTF-8 bytes: whether a byte can begin one
// (LF, VT, FF, CR, U+001C-U+001E and the lead bytes of U+0085, U+2028, U+2029), and the length of the
// boundary that starts at s[i] (CR LF counts as one), 0 where none does.
namespace detail {
struct LineBoundaryLeads {
    bool lead[256] = {};
    constexpr LineBoundaryLeads() {
        for (int c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) lead[c] = true;
    }
};
inline constexpr LineBoundaryLeads LINE_BOUNDARY_LEADS;
}  // namespace detail

inline bool may_begin_line_boundary(char c) {
    return detail::LINE_BOUNDARY_LEADS.lead[static_cast<unsigned char>(c)];
}

inline std::size_t line_boundary_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    switch (byte(i)) {
        case 0x0D:
            return (i + 1 < s.size() && byte(i + 1) == 0x0A) ? 2 : 1;
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:
            return (i + 1 < s.size() && byte(i + 1) == 0x85) ? 2 : 0;
        case 0xE2:
            return (i + 2 < s.size() && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

// ---- character classes ------------------------------------------------------------------------
bool is_alnum(char32_t cp);  // a letter or digit of any script
bool is_ascii_digit(char32_t cp);
// The value 0-9 of a decimal digit of any script (full-width digits included); -1 for anything else.
int decimal_digit_value(char32_t cp);
// Every byte below 0x80.
bool is_ascii(std::string_view s);

// ---- ASCII case -------------------------------------------------------------------------------
// Only A-Z and a-z change; every other byte (UTF-8 sequences included) stays as it is. For machine
// fields such as modes, file extensions and protocol words; people's text goes through to_upper.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// ---- kana -------------------------------------------------------------------------------------
// Every katakana from U+30A1 "ァ" to U+30F6 "ヶ" moved down by 0x60 to its hiragana ("ヴ" -> "ゔ");
// everything else (the long-vowel mark "ー", half-width forms: NFKC them first) unchanged.
// std::invalid_argument for ill-formed UTF-8.
std::string katakana_to_hiragana(std::string_view s);

// ---- CP932 (Microsoft's Shift_JIS) ------------------------------------------------------------
// Decodes CP932 bytes; nullopt when a byte sequence has no mapping.
std::optional<std::string> cp932_to_utf8(std::string_view bytes);
// Encodes UTF-8 text as CP932; nullopt when a character has no CP932 form.
std::optional<std::string> utf8_to_cp932(std::string_view text);
// utf8_to_cp932 appended to `out`, for writers of many values: false (and `out` as it was) when a
// character has no CP932 form.
bool append_cp932(std::string& out, std::string_view text);
// True when every character of the text has a CP932 form.
bool cp932_encodable(std::string_view text);
// Width in CP932 bytes (a half-width character counts 1, a full-width one 2); nullopt when the text
// holds a character without a CP932 form.
std::optional<std::size_t> cp932_width(std::string_view text);

// ---- markup -----------------------------------------------------------------------------------
// "&", "<" and ">" as entities, and with `quotes` also '"' and "'" ("&quot;", "&#x27;"): element text
// needs the three, HTML text and attribute values all five.
void append_markup_escaped(std::string& out, std::string_view s, bool quotes);
std::string markup_escaped(std::string_view s, bool quotes = true);

// ---- numbers ----------------------------------------------------------------------------------
// A whole number with a comma every three digits: 1234567 -> "1,234,567", -1234 -> "-1,234".
std::string grouped(long long n);

}  // namespace kavlo::store::kit::text
