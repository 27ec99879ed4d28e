// The JSON writer and reader: bytes equal to what Python's json module writes for the same value
// (the expected files were written by Python once), big integers kept exactly, bad input refused.

#include "store/kit/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace jt = kavlo::store::kit::json_text;
using nlohmann::ordered_json;

const std::string DATA = std::string(KAVLO_TEST_DATA) + "/store/data/preferences/";

std::string fixture(const std::string& name) {
    std::ifstream in(DATA + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonText, EveryStyleMatchesPython) {
    // The input holds escapes, a repeated key, big integers, floats in odd spellings and keys whose
    // code point order differs from their order in the file.
    const ordered_json value = jt::parse(fixture("writer_input.json"));
    const std::string indented = fixture("writer_indented.json");
    EXPECT_EQ(jt::dump(value, jt::INDENTED), indented);
    EXPECT_EQ(jt::dump(value, jt::INDENTED_NEWLINE), indented + "\n");
    EXPECT_EQ(jt::dump(value, jt::SORTED_NEWLINE), fixture("writer_sorted.json"));
    EXPECT_EQ(jt::dump(value, jt::COMPACT), fixture("writer_compact.json"));
}

TEST(JsonText, FloatsAreWrittenAsPythonsRepr) {
    std::istringstream lines(fixture("floats.txt"));
    std::string bits_hex, expected;
    int checked = 0;
    while (lines >> bits_hex >> expected) {
        const std::uint64_t bits = std::stoull(bits_hex, nullptr, 16);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        ASSERT_EQ(jt::float_text(value), expected) << bits_hex;
        // What is written reads back as the same double.
        ASSERT_EQ(jt::parse(expected).get<double>(), value) << expected;
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(JsonText, IntegersOfEverySizeKeepTheirKindAndDigits) {
    struct Case {
        const char* text;
        ordered_json::value_t type;
    };
    const Case cases[] = {
        {"0", ordered_json::value_t::number_unsigned},
        {"-9223372036854775808", ordered_json::value_t::number_integer},
        {"18446744073709551615", ordered_json::value_t::number_unsigned},
        {"18446744073709551616", ordered_json::value_t::binary},
        {"-9223372036854775809", ordered_json::value_t::binary},
        {"123456789012345678901234567890123456789012345678901234567890", ordered_json::value_t::binary},
        {"1.0", ordered_json::value_t::number_float},
        {"1e2", ordered_json::value_t::number_float},
    };
    for (const Case& c : cases) {
        const ordered_json v = jt::parse(c.text);
        EXPECT_EQ(v.type(), c.type) << c.text;
        EXPECT_EQ(jt::is_big_integer(v), c.type == ordered_json::value_t::binary) << c.text;
        if (c.type != ordered_json::value_t::number_float) {
            EXPECT_EQ(jt::dump(v), c.text);
        }
    }
    EXPECT_EQ(jt::dump(jt::parse("1e2")), "100.0");
    EXPECT_EQ(jt::dump(jt::parse("-0")), "0");  // Python reads -0 as the integer 0

    EXPECT_EQ(jt::big_integer_text(jt::big_integer("-100000000000000000000")), "-100000000000000000000");
    for (const char* bad : {"", "-", "01", "1.5", "1e30", "+1", " 1"}) {
        EXPECT_THROW(jt::big_integer(bad), std::invalid_argument) << bad;
    }
}

TEST(JsonText, ParseRefusesWhatIsNotJsonText) {
    const std::string deep(600, '[');
    const std::string cases[] = {
        "\xEF\xBB\xBF{}",     // byte-order mark
        "{\"a\": \"\xFF\"}",  // not UTF-8 inside a string
        "{} \xC3",            // not UTF-8 after the value
        "[\"\\ud800\"]",      // lone surrogate escape
        "1e400",              // overflows a double
        "[-1e400]",
        "NaN",
        "[Infinity]",
        "[1,]",
        "{'a': 1}",
        "{\"a\" 1}",
        "\"tab\there\"",  // raw control character in a string
        "{} x",
        "",
        "   ",
        deep + std::string(600, ']'),
    };
    for (const std::string& text : cases) {
        EXPECT_THROW(jt::parse(text), std::invalid_argument) << text.substr(0, 20);
    }
    // Nesting well beyond any file of the system still reads.
    EXPECT_NO_THROW(jt::parse(std::string(100, '[') + std::string(100, ']')));

    // The message places the fault in Japanese, never in the reader's own words; the reader stops at
    // a NUL, so bytes after one must not make a value followed by NUL and more pass.
    const std::pair<std::string, std::string> messages[] = {
        {std::string("{}\0x", 4), "1行3列: NUL文字（0x00）があります。"},
        {std::string("{\"a\": \"b\0\"}", 11), "1行9列: NUL文字（0x00）があります。"},
        {std::string("[1, \0]", 6), "1行5列: NUL文字（0x00）があります。"},
        {"{\"a\":\n  [1, 2e999]}", "2行7列: 数値が大きすぎて読めません。"},
        {"{\"名前\": 1} x", "1行11列: 値の後に余分な文字があります。"},
        {"[1,\n ]", "2行2列: JSONの書き方が正しくありません。"},
        {"{\"a\": ", "1行7列: JSONが途中で終わっています。"},
        {"\xEF\xBB\xBF{}", "先頭にバイト順マーク（BOM）があります。"},
        {deep + std::string(600, ']'), "配列・オブジェクトの入れ子が深すぎます（上限512段）。"},
    };
    for (const auto& [text, message] : messages) {
        try {
            jt::parse(text);
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(JsonText, StrictReadingRefusesARepeatedKeyAtAnyDepth) {
    // The lenient reading keeps the first place and the last value; the strict one names the key.
    EXPECT_EQ(jt::dump(jt::parse(R"({"a": 1, "b": 2, "a": 3})"), jt::COMPACT), R"({"a": 3, "b": 2})");
    for (const auto& [text, key] : {std::pair{R"({"points": {"phone": 1, "cw": 1, "cw": 2}})", "cw"},
                                    std::pair{R"([{"x": 1}, {"y": [{"東京": 1, "東京": 1}]}])", "東京"}}) {
        try {
            jt::parse(text, jt::Keys::refuse_repeats);
            ADD_FAILURE() << text;
        } catch (const jt::RepeatedKey& e) {
            EXPECT_EQ(e.key, key);
        }
    }
    // The same key in sibling objects is no repeat; integers, floats and booleans stay apart.
    const ordered_json v = jt::parse(R"([{"a": 2}, {"a": 2.0}, {"a": true}])", jt::Keys::refuse_repeats);
    EXPECT_TRUE(v[0]["a"].is_number_integer());
    EXPECT_TRUE(v[1]["a"].is_number_float());
    EXPECT_TRUE(v[2]["a"].is_boolean());
    // Deep nesting fails as a syntax failure, without recursion: no crash at 100,000 levels.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(jt::parse(deep, jt::Keys::refuse_repeats), std::invalid_argument);
    EXPECT_NO_THROW(jt::parse(std::string(jt::MAX_DEPTH, '[') + std::string(jt::MAX_DEPTH, ']')));
}

TEST(JsonText, RepeatedKeysOfALargeObjectReadAsInASmallOne) {
    // Keys k0 .. k99, then repeats of some of them (one holding an object with a repeat of its own)
    // and a new key: the repeats keep their first place and take their last value.
    std::string text = "{", expected = "{";
    for (int i = 0; i < 100; ++i) {
        const std::string key = "\"k" + std::to_string(i) + "\"";
        text += key + ": " + std::to_string(i) + ", ";
        expected += key + ": ";
        expected += i == 3 ? R"({"x": [2], "y": 1})" : i == 50 ? R"("late")" : std::to_string(i);
        expected += ", ";
    }
    text += R"("k50": 0, "k3": {"x": 1, "y": 1, "x": [2]}, "new": true, "k50": "late"})";
    expected += R"("new": true})";
    EXPECT_EQ(jt::dump(jt::parse(text), jt::COMPACT), expected);
    try {
        jt::parse(text, jt::Keys::refuse_repeats);
        ADD_FAILURE();
    } catch (const jt::RepeatedKey& e) {
        EXPECT_EQ(e.key, "k50");
    }
}

TEST(JsonText, WriterRefusesValuesJsonCannotHold) {
    EXPECT_THROW(jt::dump(ordered_json("a\xFF")), std::invalid_argument);
    EXPECT_THROW(jt::dump(ordered_json::object({{"\xC3", 1}})), std::invalid_argument);
    EXPECT_THROW(jt::dump(ordered_json(std::numeric_limits<double>::quiet_NaN())), std::invalid_argument);
    EXPECT_THROW(jt::dump(ordered_json(-std::numeric_limits<double>::infinity())), std::invalid_argument);
    EXPECT_THROW(jt::dump(ordered_json::binary({1, 2, 3})), std::invalid_argument);
    EXPECT_THROW(jt::dump(ordered_json::binary({'x'}, jt::BIG_INTEGER_SUBTYPE)), std::invalid_argument);
    // A value built in code deeper than the reader's limit is refused, not recursed into.
    ordered_json deep = ordered_json::array();
    for (std::size_t i = 0; i < jt::MAX_DEPTH + 1; ++i) deep = ordered_json::array({std::move(deep)});
    EXPECT_THROW(jt::dump(deep), std::invalid_argument);
}

TEST(JsonText, MemberAndItsTextOnlyFromAnObject) {
    const ordered_json object = jt::parse(R"({"call": "JA1ABC", "count": 3, "none": null, "empty": ""})");
    struct Case {
        ordered_json value;
        const char* key;
        bool present;
        const char* text;
    };
    const Case cases[] = {
        {object, "call", true, "JA1ABC"},
        {object, "empty", true, ""},
        {object, "count", true, ""},  // present, but no text
        {object, "none", true, ""},
        {object, "missing", false, ""},
        {ordered_json::array({"call"}), "call", false, ""},
        {ordered_json("call"), "call", false, ""},
        {ordered_json(), "call", false, ""},
    };
    for (const Case& c : cases) {
        const ordered_json* member = jt::member(c.value, c.key);
        EXPECT_EQ(member != nullptr, c.present) << c.value.dump() << " " << c.key;
        if (member != nullptr) {
            EXPECT_EQ(member, &c.value.at(c.key));
        }
        EXPECT_EQ(jt::member_text(c.value, c.key), c.text) << c.value.dump() << " " << c.key;
    }
}

// An ASCII text that needs no escape is what the quoting copies in one piece: the word-at-a-time test
// must see a character to escape at any place of an eight-byte word and in the tail.
TEST(JsonText, PlainTextsAreAsciiTextsQuotedUnchanged) {
    const struct {
        std::string text;
        bool plain;
    } cases[] = {{"", true},
                 {"JA1ABC", true},
                 {"Chiyoda-ku, Tokyo PM95", true},
                 {"\x7f"
                  "0123456789 ~",
                  true},
                 {"0123456\"", false},
                 {"01234567\\", false},
                 {"0123456789abcde\x1f", false},
                 {"0123456789abcdef\n", false},
                 {"tab\there", false},
                 {"東京", false},  // quoted unchanged too, but not ASCII
                 {"0123456\xc3\xa9", false}};
    // Every escape, inside and across eight-byte words, sized exactly.
    const std::string mixed = std::string("0123456\"\\\n\r\t\b\f\x01\x1f") + '\0' + "é東京 tail\"";
    std::string escaped = "[";
    jt::append_quoted(escaped, mixed);
    EXPECT_EQ(escaped, R"(["0123456\"\\\n\r\t\b\f\u0001\u001f\u0000é東京 tail\"")");
    EXPECT_EQ(jt::quoted_size(mixed), escaped.size() - 1);
    EXPECT_THROW(jt::quoted_size("ok\xff"), std::invalid_argument);
    for (const auto& c : cases) {
        EXPECT_EQ(jt::quotes_plainly(c.text), c.plain) << c.text;
        if (!c.plain) continue;
        std::string quoted;
        jt::append_quoted(quoted, c.text);
        EXPECT_EQ(quoted, '"' + c.text + '"');
    }
}

// Writers of text known to be UTF-8 write it in room for its longest quoted form instead of sizing it
// first: that room holds any text, and what is written is what append_quoted writes.
TEST(JsonText, QuotedTextFitsTheRoomForItsLongestForm) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    const std::string texts[] = {"",
                                 "JA1ABC",
                                 std::string(8, '"'),
                                 std::string(17, '\\'),
                                 controls + controls,
                                 R"({"FREQ":"18.1000","NAME":"Kei","QSL_SENT":"N"})",
                                 "a\"b\\c\"d\\e\"f\\g\"h\ni\"",
                                 "東京\"｜\x01 tail"};
    for (const std::string& text : texts) {
        std::string expected;
        jt::append_quoted(expected, text);
        // Exactly the room: a write beyond it is caught by the sanitizers.
        std::vector<char> room(jt::most_quoted_size(text.size()));
        const char* end = jt::write_quoted(room.data(), text);
        EXPECT_EQ(std::string(room.data(), static_cast<std::size_t>(end - room.data())), expected) << text;
    }
}

// A text's last bytes (fewer than a word) are copied whole when none is escaped: an escaped byte is
// found at every place of every such tail, and a tail without one is copied exactly, in its room.
TEST(JsonText, QuotedTailsEscapeAtEveryPlace) {
    const std::pair<char, std::string> escapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}};
    for (std::size_t size = 1; size < 20; ++size) {
        const std::string plain(size, 'k');
        std::vector<char> room(jt::most_quoted_size(size));
        const char* end = jt::write_quoted(room.data(), plain);
        EXPECT_EQ(std::string(room.data(), static_cast<std::size_t>(end - room.data())), '"' + plain + '"');
        for (std::size_t at = 0; at < size; ++at) {
            for (const auto& [c, form] : escapes) {
                std::string text = plain;
                text[at] = c;
                const std::string expected = '"' + plain.substr(0, at) + form + plain.substr(at + 1) + '"';
                end = jt::write_quoted(room.data(), text);
                EXPECT_EQ(std::string(room.data(), static_cast<std::size_t>(end - room.data())), expected)
                    << size << " " << at;
            }
        }
    }
}

}  // namespace
