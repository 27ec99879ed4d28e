#pragma once
// The one JSON reader and writer of the system. Every JSON file and every JSON fragment the system
// writes is formatted here, byte for byte as Python's json module writes the same value
// (ensure_ascii=False): strings escape only \" \\ \n \r \t \b \f and other control characters as
// \u00xx; integers are written as integers, floats in their shortest round-trip form ("1.5", "0.1",
// "1e+16", "100000.0"); non-ASCII text is written as itself.
//
// Integers beyond 64 bits, which nlohmann would read as doubles and so change, are kept as their
// digit text in a binary node of subtype BIG_INTEGER_SUBTYPE; only this module makes and writes such
// nodes. They are not numbers to nlohmann (is_number() is false), which is right for every check of
// a kept setting: no known key accepts a number of that size.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kavlo::store::kit::json_text {

enum class Layout {
    indented,  // members on their own lines, two spaces per level
    compact,   // one line, ", " between members and ": " after a key
};

struct Style {
    Layout layout = Layout::indented;
    bool sort_keys = false;      // members ordered by code point at every level
    bool final_newline = false;  // "\n" after the closing bracket
};

// The styles the files of the system use.
inline constexpr Style INDENTED{Layout::indented, false, false};         // config/conf.cfg
inline constexpr Style INDENTED_NEWLINE{Layout::indented, false, true};  // most JSON files
inline constexpr Style SORTED_NEWLINE{Layout::indented, true, true};     // the state files
inline constexpr Style COMPACT{Layout::compact, false, false};           // journals, fragments

// Formats a value. std::invalid_argument for what JSON cannot hold: text that is not valid UTF-8,
// a non-finite float, a binary node that is not a kept big integer, nesting deeper than MAX_DEPTH.
std::string dump(const nlohmann::ordered_json& value, const Style& style = INDENTED);

// How a repeated key in one object is read.
enum class Keys {
    last_wins,       // the key keeps its first place and its last value, as Python's dict does
    refuse_repeats,  // RepeatedKey: the strict reading of documents whose every key is checked
};

// The failure of the strict reading for a key that stands twice in one object; `key` names it.
class RepeatedKey : public std::invalid_argument {
  public:
    explicit RepeatedKey(std::string repeated)
        : std::invalid_argument("JSONのキーが重複しています: " + repeated), key(std::move(repeated)) {}
    std::string key;
};

// Parses UTF-8 JSON text: one value, white space around it allowed. Refuses a leading byte-order
// mark (callers drop one first where the file may carry it), bytes that are not UTF-8, numbers that
// overflow a double and nesting deeper than MAX_DEPTH; keeps key order, integers, floats and booleans
// apart, and big integers exactly. A NUL byte anywhere is refused. std::invalid_argument on any failure
// (RepeatedKey for a repeated key when `keys` refuses them), its text a Japanese description that
// names the line and column of the fault where there is one ("3行12列: 数値が大きすぎて読めません。").
nlohmann::ordered_json parse(std::string_view text, Keys keys = Keys::last_wins);

// The deepest nesting of arrays and objects that parse() reads and dump() writes. Code that walks a
// parsed value may rely on it and needs no depth guard of its own.
inline constexpr std::size_t MAX_DEPTH = 512;

// ---- value getters ----------------------------------------------------------------------------
// A JSON integer (never true/false, never a number with a fraction part), or nullopt. Integers beyond
// the 64-bit range (kept big integers, unsigned values above the signed range) also give nullopt.
std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value);
// The member of an object under the key, or nullptr: no such member, or the value is not an object.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key);
// The text of the member under the key; empty when there is none, the member is not text or the value
// is not an object.
std::string member_text(const nlohmann::ordered_json& object, std::string_view key);

inline constexpr std::uint8_t BIG_INTEGER_SUBTYPE = 0x4B;

// A node for an integer of any size; `digits` is the JSON text of an integer ("-" and digits, no
// leading zero). std::invalid_argument for any other text.
nlohmann::ordered_json big_integer(std::string_view digits);
bool is_big_integer(const nlohmann::ordered_json& value);
// The digit text of a big-integer node; std::invalid_argument for any other node.
std::string big_integer_text(const nlohmann::ordered_json& value);

// Appends the text as one JSON string, quoted and escaped as dump() writes it, for fragments built
// without a value tree. std::invalid_argument for text that is not valid UTF-8.
void append_quoted(std::string& out, std::string_view text);
// True when append_quoted writes the text unchanged between its quotes: ASCII without a control
// character, '"' or '\\' (most values), which a writer may then copy as it is.
bool quotes_plainly(std::string_view text);
// For writers that size their text first: the number of bytes append_quoted writes for the text (its
// failure likewise), and the same bytes written at `to`, which has room for them; returns their end.
std::size_t quoted_size(std::string_view text);
char* write_quoted(char* to, std::string_view text);
// Room enough for write_quoted of any text of `size` bytes (every byte a control character written as
// \u00xx), for writers of text that is valid UTF-8 already: write_quoted checks nothing, so such text
// is written in one pass without sizing or checking it again.
constexpr std::size_t most_quoted_size(std::size_t size) { return 6 * size + 2; }

// The float as Python's repr writes it; std::invalid_argument when not finite.
std::string float_text(double value);

}  // namespace kavlo::store::kit::json_text
