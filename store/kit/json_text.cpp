#include "store/kit/json_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::store::kit::json_text {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

bool is_integer_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty() || (s.front() == '0' && s.size() > 1)) return false;
    return dates::is_digits(s);
}

// "{line}行{column}列" of the byte at `offset` (0-based); the column counts characters, not bytes.
std::string place_text(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    std::size_t column = 1;
    for (std::size_t i = start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    return std::to_string(line) + "行" + std::to_string(column) + "列";
}

}  // namespace

namespace {

constexpr std::uint64_t QUOTE_ONES = 0x0101010101010101ULL, QUOTE_HIGHS = 0x8080808080808080ULL;
constexpr bool quote_has_zero(std::uint64_t x) { return ((x - QUOTE_ONES) & ~x & QUOTE_HIGHS) != 0; }
// Eight bytes none of which is escaped: no control character, '"' or '\\' (bytes from 0x80 on are
// written as they are).
constexpr bool quote_clean_word(std::uint64_t x) {
    return ((x - QUOTE_ONES * 0x20) & ~x & QUOTE_HIGHS) == 0 && !quote_has_zero(x ^ (QUOTE_ONES * '"')) &&
           !quote_has_zero(x ^ (QUOTE_ONES * '\\'));
}
// The bytes an escape adds to a character: two-character forms for '"', '\\', \b, \t, \n, \f and
// \r, "\u00XX" for the other control characters.
std::size_t quote_escape_extra(unsigned char c) {
    if (c >= 0x20) return c == '"' || c == '\\' ? 1 : 0;
    return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' ? 1 : 5;
}

}  // namespace

bool quotes_plainly(std::string_view s) {
    std::size_t k = 0;
    for (; k + 8 <= s.size(); k += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + k, 8);
        if ((x & QUOTE_HIGHS) != 0 || !quote_clean_word(x)) return false;
    }
    for (; k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[k]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

namespace {

constexpr std::uint64_t QUOTE_LOW7 = 0x7F7F7F7F7F7F7F7FULL;
// The high bit of each byte that is zero, exactly (no borrow between bytes).
constexpr std::uint64_t quote_zero_bytes(std::uint64_t x) {
    return ~(((x & QUOTE_LOW7) + QUOTE_LOW7) | x | QUOTE_LOW7);
}
// The high bit of each byte below 0x20, exactly.
constexpr std::uint64_t quote_control_bytes(std::uint64_t x) {
    return ~(((x & QUOTE_LOW7) + QUOTE_ONES * 0x60) | x | QUOTE_LOW7);
}
// The high bit of each byte that is escaped.
constexpr std::uint64_t quote_escaped_bytes(std::uint64_t x) {
    return quote_zero_bytes(x ^ (QUOTE_ONES * '"')) | quote_zero_bytes(x ^ (QUOTE_ONES * '\\')) |
           quote_control_bytes(x);
}

// Writes the escaped form of one byte that needs it.
char* write_quote_escape(char* p, unsigned char c) {
    static constexpr char HEX[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
        case '"':
        case '\\':
            *p++ = static_cast<char>(c);
            break;
        case '\n':
            *p++ = 'n';
            break;
        case '\r':
            *p++ = 'r';
            break;
        case '\t':
            *p++ = 't';
            break;
        case '\b':
            *p++ = 'b';
            break;
        case '\f':
            *p++ = 'f';
            break;
        default:
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = HEX[c >> 4];
            *p++ = HEX[c & 0xF];
    }
    return p;
}

// Writes bytes as they are or escaped, one at a time.
char* write_quoted_bytes(char* p, const char* from, const char* to) {
    for (; from < to; ++from) {
        const auto c = static_cast<unsigned char>(*from);
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
        } else {
            p = write_quote_escape(p, c);
        }
    }
    return p;
}

}  // namespace

std::size_t quoted_size(std::string_view s) {
    std::size_t extra = 0, i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        high |= x;
        if (quote_clean_word(x)) continue;
        if (quote_control_bytes(x) == 0) {
            // Only '"' and '\\', each one byte longer.
            // One bit per escaped byte, each byte's top bit: their sum gathered in the top byte.
            extra += static_cast<std::size_t>(((quote_escaped_bytes(x) >> 7) * QUOTE_ONES) >> 56);
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) extra += quote_escape_extra(static_cast<unsigned char>(s[k]));
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        high |= c;
        extra += quote_escape_extra(c);
    }
    if ((high & QUOTE_HIGHS) != 0 && !text::valid_utf8(s))
        throw std::invalid_argument("JSON text is not valid UTF-8");
    return s.size() + extra + 2;
}

namespace {

// The last bytes of a text, fewer than eight, copied as they are when none of them is escaped: two
// overlapping loads and stores instead of a byte at a time (most values are shorter than a word).
// False, with nothing written, when one of them is escaped.
bool quote_clean_tail(char*& p, const char* at, std::size_t n) {
    std::uint64_t x = 0;
    if (n >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, at, 4);
        std::memcpy(&tail, at + n - 4, 4);
        x = head | (std::uint64_t{tail} << 32);
        if (quote_escaped_bytes(x) != 0) return false;
        std::memcpy(p, &head, 4);
        std::memcpy(p + n - 4, &tail, 4);
    } else if (n >= 2) {
        std::uint16_t head, tail;
        std::memcpy(&head, at, 2);
        std::memcpy(&tail, at + n - 2, 2);
        // The unused bytes are spaces, which are not escaped.
        x = head | (std::uint64_t{tail} << 16) | ((QUOTE_ONES * ' ') << 32);
        if (quote_escaped_bytes(x) != 0) return false;
        std::memcpy(p, &head, 2);
        std::memcpy(p + n - 2, &tail, 2);
    } else if (n == 1) {
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c == '"' || c == '\\') return false;
        *p = static_cast<char>(c);
    }
    p += n;
    return true;
}

}  // namespace

char* write_quoted(char* p, std::string_view s) {
    *p++ = '"';
    const char* at = s.data();
    const char* const end = at + s.size();
    for (; end - at >= 8; at += 8) {
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        if (quote_escaped_bytes(x) == 0) {
            std::memcpy(p, &x, 8);
            p += 8;
            continue;
        }
        if (quote_control_bytes(x) == 0) {
            // Only '"' and '\\' (JSON quoted in a value, a path): each byte written behind a
            // backslash that stays only where the byte is escaped. Nothing is written beyond the
            // escaped form's end.
            for (int k = 0; k < 8; ++k) {
                const char c = at[k];
                *p = '\\';
                p += static_cast<int>(c == '"') | static_cast<int>(c == '\\');
                *p++ = c;
            }
        } else {
            p = write_quoted_bytes(p, at, at + 8);
        }
    }
    if (!quote_clean_tail(p, at, static_cast<std::size_t>(end - at))) p = write_quoted_bytes(p, at, end);
    *p++ = '"';
    return p;
}

void append_quoted(std::string& out, std::string_view s) {
    const std::size_t size = quoted_size(s);
    const std::size_t at = out.size();
    out.resize(at + size);
    write_quoted(out.data() + at, s);
}

namespace {

void newline(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
}

void write(std::string& out, const ordered_json& v, const Style& style, std::size_t depth) {
    // The reader's limit bounds the recursion here too, for values built in code.
    if (depth > MAX_DEPTH) throw std::invalid_argument("JSON nested too deeply");
    const bool indented = style.layout == Layout::indented;
    switch (v.type()) {
        case ordered_json::value_t::null:
            out += "null";
            return;
        case ordered_json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case ordered_json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case ordered_json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case ordered_json::value_t::number_float:
            out += float_text(v.get<double>());
            return;
        case ordered_json::value_t::string:
            append_quoted(out, v.get_ref<const std::string&>());
            return;
        case ordered_json::value_t::binary:
            out += big_integer_text(v);
            return;
        case ordered_json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const ordered_json& item : v) {
                if (!first) out += indented ? "," : ", ";
                first = false;
                if (indented) newline(out, depth + 1);
                write(out, item, style, depth + 1);
            }
            if (indented) newline(out, depth);
            out += ']';
            return;
        }
        case ordered_json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            std::vector<std::pair<const std::string*, const ordered_json*>> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            if (style.sort_keys) {
                // UTF-8 byte order is code point order, which is Python's order of str keys.
                std::sort(members.begin(), members.end(),
                          [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out += '{';
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out += indented ? "," : ", ";
                first = false;
                if (indented) newline(out, depth + 1);
                append_quoted(out, *key);
                out += ": ";
                write(out, *value, style, depth + 1);
            }
            if (indented) newline(out, depth);
            out += '}';
            return;
        }
        case ordered_json::value_t::discarded:
            break;
    }
    throw std::invalid_argument("value cannot be written as JSON");
}

// An open array or object of the document being built. An object finds a key among its members by a
// look-up table once it has more than a few: one search per key would make a large object quadratic.
constexpr std::size_t NEW_KEY = std::numeric_limits<std::size_t>::max();

struct Level {
    ordered_json* node;
    std::unordered_map<std::string, std::size_t> index;  // key -> member, once the object is large

    static constexpr std::size_t SMALL = 16;

    // The members as the plain list they are kept in (the object's own operator[] looks a key up).
    using Members = ordered_json::object_t::Container;
    Members& members() { return static_cast<Members&>(node->get_ref<ordered_json::object_t&>()); }

    // The place of the member under the key, or NEW_KEY.
    std::size_t find(const std::string& key) {
        auto& list = members();
        if (index.empty()) {
            if (list.size() <= SMALL) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (list[i].first == key) return i;
                }
                return NEW_KEY;
            }
            index.reserve(list.size() * 2);
            for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].first, i);
        }
        const auto found = index.find(key);
        return found == index.end() ? NEW_KEY : found->second;
    }

    void remember(const std::string& key, std::size_t place) {
        if (!index.empty()) index.emplace(key, place);
    }
};

// Builds the document from parser events; differs from nlohmann's own builder only in keeping
// integers that overflow 64 bits as text instead of rounding them to doubles.
class Builder {
  public:
    using number_integer_t = ordered_json::number_integer_t;
    using number_unsigned_t = ordered_json::number_unsigned_t;
    using number_float_t = ordered_json::number_float_t;
    using string_t = ordered_json::string_t;
    using binary_t = ordered_json::binary_t;

    Builder(ordered_json& root, Keys keys, std::string_view text) : root_(root), keys_(keys), text_(text) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(number_integer_t v) { return add(v); }
    bool number_unsigned(number_unsigned_t v) { return add(v); }
    bool number_float(number_float_t v, const string_t& s) {
        if (is_integer_text(s)) return add(big_integer(s));
        if (!std::isfinite(v)) return fail("数値が大きすぎて読めません: " + s);
        return add(v);
    }
    bool string(string_t& v) { return add(std::move(v)); }
    bool binary(binary_t&) { return fail("binary value in JSON text"); }
    bool start_object(std::size_t) { return open(ordered_json::object()); }
    bool key(string_t& k) {
        slot_ = stack_.back().find(k);
        if (keys_ == Keys::refuse_repeats && slot_ != NEW_KEY) {
            repeated_ = k;
            return fail("JSONのキーが重複しています: " + k);
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(ordered_json::array()); }
    bool end_array() { return close(); }
    // The reader's own texts are English and name its internals; the user gets the place and a plain
    // Japanese description.
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        // A number is placed at its first digit: the reader stops after its last one.
        if (e.id == 406) {
            return fail(place_text(text_, position - std::min(position, token.size())) +
                        ": 数値が大きすぎて読めません。");
        }
        const std::size_t offset = position == 0 ? 0 : position - 1;
        const std::string where = place_text(text_, offset);
        if (offset >= text_.size()) {
            cut_short_ = true;
            return fail(where + ": JSONが途中で終わっています。");
        }
        if (value_done_) return fail(where + ": 値の後に余分な文字があります。");
        return fail(where + ": JSONの書き方が正しくありません。");
    }

    const std::string& error() const { return error_; }
    const std::optional<std::string>& repeated() const { return repeated_; }
    bool cut_short() const { return cut_short_; }

  private:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    ordered_json* place(ordered_json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            value_done_ = !root_.is_structured();
            return &root_;
        }
        Level& top = stack_.back();
        if (top.node->is_array()) {
            top.node->push_back(std::move(value));
            return &top.node->back();
        }
        // A repeated key keeps its first place and takes the last value, as Python's dict does.
        auto& members = top.members();
        if (slot_ != NEW_KEY) {
            ordered_json& slot = members[slot_].second;
            slot = std::move(value);
            return &slot;
        }
        top.remember(key_, members.size());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(ordered_json value) {
        place(std::move(value));
        return true;
    }

    bool open(ordered_json container) {
        if (stack_.size() >= MAX_DEPTH)
            return fail("配列・オブジェクトの入れ子が深すぎます（上限" + std::to_string(MAX_DEPTH) +
                        "段）。");
        stack_.push_back(Level{place(std::move(container)), {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        value_done_ = stack_.empty();
        return true;
    }

    ordered_json& root_;
    Keys keys_;
    std::optional<std::string> repeated_;
    std::vector<Level> stack_;
    std::string key_;
    std::size_t slot_ = NEW_KEY;  // the member that key_ names already, or NEW_KEY
    std::string error_;
    std::string_view text_;
    bool value_done_ = false;  // the whole value has been read: what follows can only be trailing text
    bool cut_short_ = false;   // the text ended inside the value
};

}  // namespace

std::string float_text(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("JSON cannot hold a non-finite number");
    // Shortest round-trip digits, then Python's repr layout: positional notation for decimal
    // exponents from -4 to 15, scientific with at least two exponent digits otherwise.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                    exponent);
    const int decpt = exponent + 1;  // digits are 0.d1d2... times 10^decpt
    const int n = static_cast<int>(digits.size());
    if (decpt <= -4 || decpt > 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(decpt));
        out += '.';
        out.append(digits, static_cast<std::size_t>(decpt));
    }
    return out;
}

std::string dump(const ordered_json& value, const Style& style) {
    std::string out;
    write(out, value, style, 0);
    if (style.final_newline) out += '\n';
    return out;
}

ordered_json parse(std::string_view text, Keys keys) {
    if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        throw std::invalid_argument("先頭にバイト順マーク（BOM）があります。");
    }
    if (!text::valid_utf8(text)) throw std::invalid_argument("UTF-8として読めない文字があります。");
    // The reader takes a NUL byte for the end of the text, so that a value followed by NUL and more
    // would pass: no JSON text holds a raw NUL, wherever it stands.
    const std::size_t nul = text.find('\0');
    const std::string_view readable = text.substr(0, nul);
    ordered_json root;
    Builder builder(root, keys, readable);
    bool ok = false;
    try {
        ok = ordered_json::sax_parse(readable.begin(), readable.end(), &builder);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("JSONの書き方が正しくありません。");
    }
    if (builder.repeated()) throw RepeatedKey(*builder.repeated());
    if (nul != std::string_view::npos && (ok || builder.cut_short())) {
        throw std::invalid_argument(place_text(text, nul) + ": NUL文字（0x00）があります。");
    }
    if (!ok)
        throw std::invalid_argument(builder.error().empty() ? "JSONの書き方が正しくありません。"
                                                            : builder.error());
    return root;
}

ordered_json big_integer(std::string_view digits) {
    if (!is_integer_text(digits)) throw std::invalid_argument("not the text of an integer");
    return ordered_json::binary(ordered_json::binary_t::container_type(digits.begin(), digits.end()),
                                BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const ordered_json& value) {
    if (!value.is_binary()) return false;
    const auto& bin = value.get_binary();
    return bin.has_subtype() && bin.subtype() == BIG_INTEGER_SUBTYPE;
}

std::string big_integer_text(const ordered_json& value) {
    if (!is_big_integer(value)) throw std::invalid_argument("value cannot be written as JSON");
    const auto& bin = value.get_binary();
    std::string digits(bin.begin(), bin.end());
    if (!is_integer_text(digits)) throw std::invalid_argument("value cannot be written as JSON");
    return digits;
}

std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string member_text(const nlohmann::ordered_json& object, std::string_view key) {
    const nlohmann::ordered_json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace kavlo::store::kit::json_text
