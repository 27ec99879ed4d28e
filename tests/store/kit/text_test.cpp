/*
 * Checks the text functions by comparing them with oracle tables, with a second decoder written
 * here, and with hand-picked edge cases. A table test loads its rows through data_lines, turns the
 * hex columns into UTF-8 with code_points and utf8, runs the library function on that input and
 * compares the results, mostly as hex. The sweeps over code points leave out surrogates, and those
 * that rely on Python's Unicode data also leave out what comparable rejects. Tables that several
 * tests need are built on first use and then shared read-only, so the tests can run in any order.
 */
#include "store/kit/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The oracle tables in data/text/ are written by tools/gen_text_tables.py from Python's unicodedata
// and cp932 codec. Python's Unicode version can lag ICU's (Python 3.11: Unicode 14, ICU 72: Unicode
// 15); code points unassigned in Python's version (data/text/unassigned.txt) are left out of the
// whole-plane comparisons, because ICU may already know characters that Python does not. ICU's own
// unassigned code points are a subset of those as long as ICU is the newer of the two.

namespace text = kavlo::store::kit::text;

namespace {

// Inclusive upper end: loops run with <= and lookup tables need LAST_CP + 1 slots, so that
// U+10FFFF itself has one.
constexpr char32_t LAST_CP = 0x10FFFF;

// Used only to name the code point in failure messages. %04X is a minimum width, so U+41 prints as
// U+0041 and U+1F600 keeps its five digits; even a full 32-bit value fits the buffer.
std::string u_plus(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Surrogates must be filtered out before a code point reaches utf8(), because the encoder throws
// for them and the exception would end the sweep.
bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Throws when the file cannot be opened, so a missing table fails the test instead of leaving its
// loop with nothing to compare. Blank rows and rows starting with # are dropped, which means a
// data row must not begin with #.
std::vector<std::string> data_lines(const std::string& name) {
    const std::string path = std::string(KAVLO_TEST_DATA) + "/store/data/text/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// Empty fields are kept: "a;;b" with ";" gives "a", "" and "b", so a column count stays reliable.
// The result has at least one element, even for an empty input. The separator must not be empty,
// because find would then return the start position again and the loop would not advance.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + sep.size()) {
        out.push_back(s.substr(start, at - start));
    }
    out.push_back(s.substr(start));
    return out;
}

// "0041 00DF" -> U+0041 U+00DF; "-" is the empty text.
std::u32string code_points(const std::string& hex) {
    std::u32string out;
    // The "-" mark needs its own test because stoul would throw on it. An empty string gives the
    // same empty result, since the stream then yields no token.
    if (hex == "-") return out;
    std::istringstream in(hex);
    for (std::string h; in >> h;) out.push_back(static_cast<char32_t>(std::stoul(h, nullptr, 16)));
    return out;
}

// Both overloads go through the library's own encoder, which throws std::invalid_argument for
// surrogates. The encoder is pinned separately by the literal byte values in
// EncodesAndDecodesEveryCodePoint.
std::string utf8(const std::u32string& s) { return text::from_u32(s); }
std::string utf8(char32_t cp) { return text::from_u32(std::u32string(1, cp)); }

// Takes int so that values such as 0xC0 can stand in a braced list without a narrowing error where
// char is signed. Zero bytes are kept, which a plain string literal would lose when converted to
// std::string.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(static_cast<char>(b));
    return out;
}

// Comparing hex keeps failure output readable when the bytes are ill-formed or look alike on
// screen.
std::string hex_of(std::string_view s) {
    std::string out;
    char buf[4];
    // The loop variable must be unsigned. A signed char holding C3 would be widened to FFFFFFC3,
    // and the four-byte buffer would keep only "FFF" of it.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

// A set of code points from a "first last" range table.
struct CodePointSet {
    // Both ends are inclusive. A row with fewer than two values makes at() throw, so a damaged
    // table is not read as a smaller set.
    std::vector<std::pair<char32_t, char32_t>> ranges;
    explicit CodePointSet(const std::string& name) {
        for (const auto& line : data_lines(name)) {
            const auto cps = code_points(line);
            ranges.emplace_back(cps.at(0), cps.at(1));
        }
    }
    // A linear scan over the ranges, good enough for short tables. Where a long table is asked
    // about every code point, the ranges are expanded into a vector<bool> instead.
    bool contains(char32_t cp) const {
        for (const auto& [first, last] : ranges) {
            if (cp >= first && cp <= last) return true;
        }
        return false;
    }
};

// Python's view of which code points exist; a lookup table so the whole-plane loops stay fast.
const std::vector<bool>& python_assigned() {
    // Built on the first call and kept for the whole run. If the file cannot be read, the
    // exception leaves the static uninitialized and the next call tries again.
    static const std::vector<bool> table = [] {
        // Starts as all true and is then cleared by range, so a code point the file does not list
        // counts as assigned and takes part in the comparisons.
        std::vector<bool> t(LAST_CP + 1, true);
        for (const auto& [first, last] : CodePointSet("unassigned.txt").ranges) {
            for (char32_t cp = first; cp <= last; ++cp) t[cp] = false;
        }
        return t;
    }();
    return table;
}

// The argument must not exceed LAST_CP, because operator[] does no range check. The surrogate test
// belongs here because callers encode the code point right after asking.
bool comparable(char32_t cp) { return !is_surrogate(cp) && python_assigned()[cp]; }

}  // namespace

// ---- UTF-8 --------------------------------------------------------------------------------------

TEST(TextUtf8, RejectsIllFormedSequences) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The overlong and out-of-range cases are found by decoding the bits. E0 9F BF carries 0x7FF,
    // which fits in two bytes; F0 8F BF BF carries 0xFFFF, which fits in three; ED A0 80 carries
    // 0xD800, a surrogate; F4 90 80 80 carries 0x110000, one past the last code point. The cases
    // with eight ASCII bytes around the error are there for a validator that works block by block.
    const std::vector<Case> cases = {
        {"overlong NUL", bytes({0xC0, 0x80})},
        {"overlong slash", bytes({0xC0, 0xAF})},
        {"overlong two-byte C1", bytes({0xC1, 0xBF})},
        {"overlong three-byte", bytes({0xE0, 0x80, 0xAF})},
        {"overlong three-byte top", bytes({0xE0, 0x9F, 0xBF})},
        {"overlong four-byte", bytes({0xF0, 0x80, 0x80, 0xAF})},
        {"overlong four-byte top", bytes({0xF0, 0x8F, 0xBF, 0xBF})},
        {"high surrogate", bytes({0xED, 0xA0, 0x80})},
        {"low surrogate", bytes({0xED, 0xBF, 0xBF})},
        {"surrogate pair as CESU-8", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80})},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80})},
        {"five-byte form", bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {"FE", bytes({0xFE})},
        {"FF", bytes({0xFF})},
        {"stray continuation", bytes({0x80})},
        {"stray continuation after text", "abc" + bytes({0xBF}) + "def"},
        {"two-byte truncated at end", "abc" + bytes({0xC3})},
        {"three-byte truncated at end", "東京" + bytes({0xE6, 0x9D})},
        {"four-byte truncated at end", bytes({0xF0, 0x9F, 0x98})},
        {"three-byte cut by ASCII", bytes({0xE3, 0x81, 0x41})},
        {"three-byte cut by lead", bytes({0xE3, 0xE3, 0x81, 0x82})},
        {"four-byte cut by ASCII", bytes({0xF0, 0x9F, 0x41, 0x80})},
        {"Latin-1 text", "caf" + bytes({0xE9})},
        {"CP932 text", bytes({0x93, 0x8C, 0x8B, 0x9E})},
        {"bad byte after a full ASCII block", "12345678" + bytes({0xC0, 0x80}) + "12345678"},
        {"bad byte at the end of a block", "1234567" + bytes({0xFF}) + "12345678"},
        {"bad byte deep in a long text",
         std::string(1000, 'a') + bytes({0xED, 0xA0, 0x80}) + std::string(9, 'b')},
    };
    // EXPECT rather than ASSERT, so one run reports every sequence that is wrongly accepted.
    for (const auto& c : cases) EXPECT_FALSE(text::valid_utf8(c.bytes)) << c.what;
}

// Independent of the validator: decode by the bit patterns alone; the bytes are well-formed when the
// code point is a Unicode scalar value and encoding it again gives the same bytes (no overlong form).
bool well_formed_by_round_trip(std::string_view seq) {
    const auto c = static_cast<unsigned char>(seq[0]);
    // Sequence length as the lead byte announces it. Zero stands for a byte that cannot lead a
    // multi-byte sequence, and it makes the size check below fail. ASCII also gives zero, so this
    // helper is meant only for non-empty sequences that start at 0x80 or above.
    const std::size_t n = c >= 0xF8 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n != seq.size()) return false;
    // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    char32_t cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(seq[i]);
        if ((b & 0xC0) != 0x80) return false;
        // Each continuation byte adds six bits. For E3 81 82 the value goes from 3 to 0xC1 to
        // 0x3042.
        cp = cp << 6 | (b & 0x3F);
    }
    // The range and surrogate checks have to come first, since utf8() throws for such values and
    // F7 BF BF BF would reach 0x1FFFFF. The final comparison catches overlong forms: C0 80 decodes
    // to 0, which encodes as one byte and not two.
    return cp <= LAST_CP && !is_surrogate(cp) && utf8(cp) == seq;
}

// Every short sequence that starts with a non-ASCII byte is checked exhaustively (the fourth byte of
// four-byte forms sampled), behind prefixes that put it inside and across 8-, 16- and 64-byte blocks.
TEST(TextUtf8, ValidExactlyForEncodedCodePoints) {
    // The prefixes are 0, 7, 14, 62 and 63 bytes long. After 7 bytes the lead is the last byte of
    // the first 8-byte block and its continuation falls into the next; after 14 a three-byte
    // sequence crosses offset 16, and after 62 it crosses offset 64.
    for (const std::string& prefix : {std::string(), std::string("1234567"), std::string("12345678901234"),
                                      std::string(62, 'a'), std::string(63, 'a')}) {
        const std::size_t at = prefix.size();
        // Four slots behind the prefix are overwritten in place by the loops. The lambda captures
        // by reference and looks at the first n slots only, so stale bytes in the later slots do
        // no harm.
        std::string s = prefix + std::string(4, '\0');
        std::string followed;
        const auto check = [&](std::size_t n) {
            const std::string_view seq(s.data() + at, n);
            const bool expected = well_formed_by_round_trip(seq);
            // Once as the end of the text, once followed by ASCII.
            ASSERT_EQ(text::valid_utf8(std::string_view(s.data(), at + n)), expected) << hex_of(seq);
            // The same sequence needs both positions: at the end, a validator must not wait for or
            // read further bytes, and in the middle, it must resume correctly with the ASCII that
            // follows. The buffer is reused to avoid an allocation in this innermost step.
            followed.assign(s.data(), at + n);
            followed += "xyz";
            ASSERT_EQ(text::valid_utf8(followed), expected) << hex_of(seq);
        };
        for (int a = 0x80; a <= 0xFF; ++a) {
            s[at] = static_cast<char>(a);
            for (int b = 0; b <= 0xFF; ++b) {
                s[at + 1] = static_cast<char>(b);
                // Two bytes are checked for the longer leads as well, so E3 81 on its own has to
                // be refused as truncated.
                check(2);
                if (a < 0xE0) continue;
                for (int c = 0; c <= 0xFF; ++c) {
                    s[at + 2] = static_cast<char>(c);
                    // Leads E0 to EF get all 256 third bytes, and going on to a fourth would add
                    // nothing for them.
                    if (a < 0xF0) {
                        check(3);
                        continue;
                    }
                    // For leads from F0 up the third byte is sampled too. The values kept are both
                    // ends of the continuation range, 80 and BF, their outer neighbours 7F and C0,
                    // and zero. The second byte, which decides between overlong, valid and too
                    // large, is still tried in full.
                    if (c != 0x00 && c != 0x7F && c != 0x80 && c != 0xBF && c != 0xC0) continue;
                    // Three continuation bytes that can complete the sequence, and an ASCII letter
                    // and a lead byte that must break it.
                    for (int d : {0x41, 0x80, 0x9F, 0xBF, 0xC2}) {
                        s[at + 3] = static_cast<char>(d);
                        check(4);
                    }
                }
            }
        }
    }
}

TEST(TextUtf8, EncodesAndDecodesEveryCodePoint) {
    // The first and last code point of each encoded length, plus the two neighbours of the
    // surrogate gap. The bytes are literal because the sweep below is a round trip, which an
    // encoder and decoder with the same mistake could pass.
    const std::vector<std::pair<char32_t, std::string>> edges = {
        {0x0000, bytes({0x00})},
        {0x007F, bytes({0x7F})},
        {0x0080, bytes({0xC2, 0x80})},
        {0x07FF, bytes({0xDF, 0xBF})},
        {0x0800, bytes({0xE0, 0xA0, 0x80})},
        {0xD7FF, bytes({0xED, 0x9F, 0xBF})},
        {0xE000, bytes({0xEE, 0x80, 0x80})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const auto& [cp, expected] : edges) {
        std::string out;
        text::append_utf8(out, cp);
        EXPECT_EQ(hex_of(out), hex_of(expected));
    }
    for (char32_t cp = 0; cp <= LAST_CP; ++cp) {
        if (is_surrogate(cp)) continue;
        // The neighbours show that decoding takes exactly the bytes of one character: going
        // forward from 1 must stop at the "z", and going back from there must return to 1. U+0000
        // works as well, because std::string keeps embedded zero bytes.
        const std::string s = "a" + utf8(cp) + "z";
        ASSERT_TRUE(text::valid_utf8(s)) << u_plus(cp);
        std::size_t pos = 1;
        ASSERT_EQ(text::next_code_point(s, pos), cp);
        ASSERT_EQ(pos, s.size() - 1);
        ASSERT_EQ(text::prev_code_point(s, pos), cp);
        ASSERT_EQ(pos, 1u);
        // Counts code points and not bytes, so the answer is 3 whether the middle one takes one
        // byte or four.
        ASSERT_EQ(text::length(s), 3u);
    }
}

TEST(TextUtf8, RefusesToEncodeNonCharacters) {
    std::string out;
    EXPECT_THROW(text::append_utf8(out, 0xD800), std::invalid_argument);
    EXPECT_THROW(text::append_utf8(out, 0xDFFF), std::invalid_argument);
    EXPECT_THROW(text::append_utf8(out, 0x110000), std::invalid_argument);
    // The valid "ok" in front does not help: one surrogate makes the whole conversion throw, and
    // no partial text is returned.
    EXPECT_THROW(text::from_u32(U"ok\xD834"), std::invalid_argument);
    // The three refused calls must leave the caller's string untouched.
    EXPECT_EQ(out, "");
}

TEST(TextUtf8, ConvertsWholeTexts) {
    const std::string s = "JA1ABC 東京 ｱ 😀";
    EXPECT_EQ(text::to_u32(s), U"JA1ABC 東京 ｱ 😀");
    EXPECT_EQ(text::from_u32(U"JA1ABC 東京 ｱ 😀"), s);
    // Six characters for the call sign, two ideographs, one half-width kana, one emoji and three
    // spaces make 13.
    EXPECT_EQ(text::length(s), 13u);
    EXPECT_EQ(text::length(""), 0u);
    std::size_t pos = s.size();
    EXPECT_EQ(text::prev_code_point(s, pos), U'😀');
    // The emoji takes four bytes, so one step back from the end moves the position by four.
    EXPECT_EQ(pos, s.size() - 4);
}

// Decoding never reads past the text, whatever the caller passes.
TEST(TextUtf8, DecodingIllFormedBytesStaysInBounds) {
    const std::string cut = bytes({0x41, 0xE3, 0x81});
    // A sequence cut short yields U+FFFD but advances by a single byte, from 1 to 2. The position
    // therefore moves on with each decoding call, and a loop over broken text still ends.
    std::size_t pos = 1;
    EXPECT_EQ(text::next_code_point(cut, pos), U'\uFFFD');
    EXPECT_EQ(pos, 2u);
    // Walking back meets the lone 81 first and treats it the same way: one U+FFFD, one byte.
    pos = cut.size();
    EXPECT_EQ(text::prev_code_point(cut, pos), U'\uFFFD');
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(text::to_u32(bytes({0xC0, 0x80, 0x41})), U"\uFFFD\uFFFDA");
    // Asking for a character where there is none is a caller error and throws, unlike ill-formed
    // bytes. Loops must test the position before they call.
    pos = cut.size();
    EXPECT_THROW(text::next_code_point(cut, pos), std::out_of_range);
    pos = 0;
    EXPECT_THROW(text::prev_code_point(cut, pos), std::out_of_range);
}

// Lossy decoding replaces each maximal ill-formed part by one U+FFFD (Python's "replace" results).
TEST(TextUtf8, LossyDecodingReplacesMaximalIllFormedParts) {
    // A part is maximal when it is the longest start of some valid sequence. E3 81 could still
    // have become a character, so both bytes share one U+FFFD. In F0 80 80 the 80 may not follow
    // F0, so the lead is replaced alone and each 80 becomes its own error. ED A0 and F4 90 break
    // in the same way. The trailing zero is added as a character because a literal would end at
    // it.
    const std::vector<std::pair<std::string, std::u32string>> cases = {
        {bytes({0x41, 0xE3, 0x81, 0x42}), U"A\uFFFDB"},
        {bytes({0xC0, 0x80, 0x41}), U"\uFFFD\uFFFDA"},
        {bytes({0xF0, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD"},
        {bytes({0xED, 0xA0, 0x80}), U"\uFFFD\uFFFD\uFFFD"},
        {bytes({0xF4, 0x90, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {bytes({0xE3, 0x81}), U"\uFFFD"},
        {bytes({0xF0, 0x9F, 0x98}), U"\uFFFD"},
        {bytes({0xE6, 0x9D, 0xB1, 0xFF, 0x00}), std::u32string(U"\u6771\uFFFD") + U'\0'},
        {bytes({0xF0, 0x9F, 0x98, 0x80, 0x78}), U"\U0001F600x"},
        {"", U""},
    };
    for (const auto& [in, want] : cases) {
        const std::string out = text::utf8_lossy(in);
        // This check is needed beside the next one: to_u32 also turns ill-formed bytes into
        // U+FFFD, so comparing its result alone could pass on text that was not repaired.
        EXPECT_TRUE(text::valid_utf8(out));
        EXPECT_EQ(text::to_u32(out), want);
    }
}

// ---- Unicode ------------------------------------------------------------------------------------

// NFKC, case mapping, trimming and line splitting of curated strings (compositions, contexts such as
// the Greek final sigma, the white-space set), against Python's results.
TEST(TextUnicode, MatchesPythonOnCuratedStrings) {
    std::size_t checked = 0;
    for (const auto& line : data_lines("strings.tsv")) {
        // Three columns: the operation, the input and the expected output, the last two as hex
        // code points.
        const auto cols = split(line, "\t");
        ASSERT_EQ(cols.size(), 3u) << line;
        const std::string& op = cols[0];
        const std::string in = utf8(code_points(cols[1]));
        if (op == "splitlines" || op == "splitlines_keep") {
            std::vector<std::string> expected;
            // "none" means no lines, as for an empty input. It needs its own mark because
            // splitting gives at least one part, and "-" already means one line that is empty.
            if (cols[2] != "none") {
                for (const auto& part : split(cols[2], " / ")) expected.push_back(utf8(code_points(part)));
            }
            std::vector<std::string> got;
            for (auto piece : text::split_lines(in, op == "splitlines_keep")) got.emplace_back(piece);
            EXPECT_EQ(got, expected) << line;
        } else {
            const std::string expected = utf8(code_points(cols[2]));
            // An operation name that matches no branch fails the test and returns at once, so a
            // new kind of row in the table cannot go unchecked.
            std::string got;
            if (op == "nfkc")
                got = text::nfkc(in);
            else if (op == "upper")
                got = text::to_upper(in);
            else if (op == "lower")
                got = text::to_lower(in);
            else if (op == "casefold")
                got = text::casefold(in);
            else if (op == "strip")
                got = text::trim(in);
            else if (op == "lstrip")
                got = text::trim_left(in);
            else if (op == "rstrip")
                got = text::trim_right(in);
            else
                FAIL() << "unknown operation " << op;
            EXPECT_EQ(hex_of(got), hex_of(expected)) << line;
        }
        ++checked;
    }
    // Guards against a truncated table, which would otherwise pass with few or no comparisons.
    EXPECT_GT(checked, 700u);
}

TEST(TextUnicode, NfkcMatchesPythonForEveryCodePoint) {
    // The table holds only code points that normalization changes. One that is missing is expected
    // to come back as itself, so the sweep checks both that changes happen and that nothing else
    // changes.
    std::map<char32_t, std::u32string> changed;
    for (const auto& line : data_lines("nfkc.txt")) {
        const auto cols = split(line, ";");
        changed[code_points(cols.at(0)).at(0)] = code_points(cols.at(1));
    }
    ASSERT_GT(changed.size(), 4000u);
    for (char32_t cp = 0; cp <= LAST_CP; ++cp) {
        if (!comparable(cp)) continue;
        const auto it = changed.find(cp);
        const std::string expected = it == changed.end() ? utf8(cp) : utf8(it->second);
        // ASSERT stops at the first mismatch; with EXPECT a wrong rule could print a failure for a
        // large part of the code space.
        ASSERT_EQ(hex_of(text::nfkc(utf8(cp))), hex_of(expected)) << u_plus(cp);
    }
}

TEST(TextUnicode, CaseMappingMatchesPythonForEveryCodePoint) {
    // The values are upper, lower and fold, in that order, and the indexes below depend on it.
    // They are strings because one code point can map to several, as ß does to SS.
    std::map<char32_t, std::vector<std::u32string>> changed;
    for (const auto& line : data_lines("casemap.txt")) {
        const auto cols = split(line, ";");
        ASSERT_EQ(cols.size(), 4u) << line;
        changed[code_points(cols[0]).at(0)] = {code_points(cols[1]), code_points(cols[2]),
                                               code_points(cols[3])};
    }
    ASSERT_GT(changed.size(), 2500u);
    for (char32_t cp = 0; cp <= LAST_CP; ++cp) {
        if (!comparable(cp)) continue;
        const std::string s = utf8(cp);
        const auto it = changed.find(cp);
        // Falls back to the input itself when the table has no row, which is the expected result
        // for characters without case.
        const auto want = [&](int i) { return it == changed.end() ? s : utf8(it->second[i]); };
        ASSERT_EQ(hex_of(text::to_upper(s)), hex_of(want(0))) << "upper " << u_plus(cp);
        ASSERT_EQ(hex_of(text::to_lower(s)), hex_of(want(1))) << "lower " << u_plus(cp);
        ASSERT_EQ(hex_of(text::casefold(s)), hex_of(want(2))) << "fold " << u_plus(cp);
    }
}

TEST(TextUnicode, CharacterClassesMatchPythonForEveryCodePoint) {
    const CodePointSet alnum("alnum.txt");
    const CodePointSet space("space.txt");
    const CodePointSet boundary("lines.txt");
    // The alphanumeric set is expanded into a table for constant-time lookups in the sweep, while
    // the other two sets are scanned directly.
    std::vector<bool> is_alnum(LAST_CP + 1, false);
    for (const auto& [first, last] : alnum.ranges) {
        for (char32_t cp = first; cp <= last; ++cp) is_alnum[cp] = true;
    }
    for (char32_t cp = 0; cp <= LAST_CP; ++cp) {
        if (!comparable(cp)) continue;
        ASSERT_EQ(text::is_alnum(cp), is_alnum[cp]) << u_plus(cp);
        ASSERT_EQ(text::is_space(cp), space.contains(cp)) << u_plus(cp);
        ASSERT_EQ(text::is_line_boundary(cp), boundary.contains(cp)) << u_plus(cp);
        ASSERT_EQ(text::is_ascii_digit(cp), cp >= '0' && cp <= '9');
        // The splitter and the trimmer agree with the character classes.
        const std::string s = "a" + utf8(cp) + "b";
        // With a letter on both sides a boundary gives exactly two pieces and any other character
        // leaves one, so the count alone tells them apart.
        ASSERT_EQ(text::split_lines(s).size(), boundary.contains(cp) ? 2u : 1u) << u_plus(cp);
        ASSERT_EQ(text::trim(utf8(cp)).empty(), space.contains(cp)) << u_plus(cp);
        // The middle space is blank in itself, so the answer depends on the code point on either
        // side of it.
        ASSERT_EQ(text::is_blank(utf8(cp) + " " + utf8(cp)), space.contains(cp)) << u_plus(cp);
    }
    // A text without characters counts as blank; callers need no separate check for empty.
    EXPECT_TRUE(text::is_blank(""));
    // U+001F is white space but no line boundary: a unit separator inside a field stays in its line.
    EXPECT_TRUE(text::is_space(0x1F));
    EXPECT_FALSE(text::is_line_boundary(0x1F));
}

TEST(TextUnicode, NfcComposesButKeepsCompatibilityForms) {
    // A base letter and a combining accent become one code point, so texts typed either way
    // compare equal after this step.
    EXPECT_EQ(text::nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(text::nfc("\u304b\u3099"), "\u304c");  // か + voiced mark -> が
    EXPECT_EQ(text::nfc("ＡＢｶ①"), "ＡＢｶ①");        // width and circled forms are NFKC's business
}

TEST(TextUnicode, IllFormedInputIsRefused) {
    // Starts with convertible full-width letters and ends in an encoded surrogate, so a function
    // that worked through the good part and returned it would be noticed.
    const std::string bad = "ＡＢ" + bytes({0xED, 0xA0, 0x80});
    EXPECT_THROW(text::nfkc(bad), std::invalid_argument);
    EXPECT_THROW(text::nfc(bad), std::invalid_argument);
    EXPECT_THROW(text::to_upper(bad), std::invalid_argument);
    EXPECT_THROW(text::to_lower(bad), std::invalid_argument);
    EXPECT_THROW(text::casefold(bad), std::invalid_argument);
    // Trimming only removes whole white-space characters and never cuts into a broken one.
    const std::string cut = bytes({0x20, 0xE3, 0x80});
    EXPECT_EQ(hex_of(text::trim(cut)), "E380");
    // The same from the right: the space is removed and the two stray continuation bytes remain.
    EXPECT_EQ(hex_of(text::trim(bytes({0x80, 0x80, 0x20}))), "8080");
}

TEST(TextAsciiCase, ChangesOnlyAsciiLetters) {
    struct Case {
        std::string text, upper, lower;
    };
    // These functions work on bytes and do not validate. In C3 61 the broken lead stays and the
    // following "a" is still changed to 41, where to_upper would throw. Full-width letters, ß and
    // ä stay as they are.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"ja1abc/P", "JA1ABC/P", "ja1abc/p"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
        {"ｆｔ８ ß ä", "ｆｔ８ ß ä", "ｆｔ８ ß ä"},
        {"Qsl " + bytes({0xC3, 0x61}), "QSL " + bytes({0xC3, 0x41}), "qsl " + bytes({0xC3, 0x61})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::ascii_upper(c.text), c.upper) << c.text;
        EXPECT_EQ(text::ascii_lower(c.text), c.lower) << c.text;
    }
}

TEST(TextUnicode, SplitLinesKeepsTheExactBytes) {
    const std::string s =
        "a\r\nb\rc\nd\r\n\r\ne\u2028f\x1e"
        "g";
    // Joining the pieces with their line ends must rebuild the input byte for byte, so no
    // terminator is lost or normalized.
    std::string joined;
    for (auto line : text::split_lines(s, true)) joined += line;
    EXPECT_EQ(joined, s);
    // CR LF counts as one boundary, so only the doubled one after "d" produces an empty line.
    // U+2028 and U+001E also end a line.
    const std::vector<std::string_view> expected = {"a", "b", "c", "d", "", "e", "f", "g"};
    EXPECT_EQ(text::split_lines(s), expected);
    // Each piece is a view into the text (the parser keeps raw lines without copying).
    const auto first = text::split_lines(s, true).front();
    EXPECT_EQ(first.data(), s.data());
    EXPECT_EQ(first, "a\r\n");
}

TEST(TextUnicode, ByteLevelBoundariesAgreeWithTheCodePointClass) {
    // The scanners' byte view and the code-point class are one rule: every code point is a boundary in
    // one view exactly when it is in the other.
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string s = text::from_u32(std::u32string(1, cp));
        // A first-byte filter that lets a scanner skip most positions cheaply. It may answer yes
        // when no boundary follows, because E2 begins U+2028 and many ordinary characters too.
        const bool lead = text::may_begin_line_boundary(s[0]);
        const std::size_t length = text::line_boundary_at(s, 0);
        // Returns the byte length of the boundary at the offset, or 0 for none, so a scanner can
        // add the result to skip it: 1 for LF, 3 for U+2028.
        ASSERT_EQ(length, text::is_line_boundary(cp) ? s.size() : 0u) << u_plus(cp);
        // Only this direction is required: a real boundary must not be missed by the filter, or a
        // scanner relying on it would run two lines together.
        ASSERT_TRUE(lead || length == 0) << u_plus(cp);
    }
    // The pair is consumed in one step; a length of 1 would make the LF count as a second, empty
    // line.
    EXPECT_EQ(text::line_boundary_at("\r\nx", 0), 2u);
    EXPECT_EQ(text::line_boundary_at("\r", 0), 1u);
    EXPECT_EQ(text::line_boundary_at("\xE2\x80", 0), 0u);  // cut short: no boundary, no read past the end
}

TEST(TextMarkup, EscapesTheEntitiesOfItsContext) {
    struct Case {
        std::string_view in;
        bool quotes;
        std::string_view out;
    };
    // Without the quotes flag both quote marks pass through, which suits element text; attribute
    // values need them escaped. Escaping is not idempotent: "&amp;" becomes "&amp;amp;", so a text
    // must be escaped once only.
    for (const Case& c : {
             Case{"JA1ABC", true, "JA1ABC"},
             Case{"a&b<c>d", false, "a&amp;b&lt;c&gt;d"},
             Case{"say \"hi\" it's", false, "say \"hi\" it's"},
             Case{"say \"hi\" it's", true, "say &quot;hi&quot; it&#x27;s"},
             Case{"&amp;", true, "&amp;amp;"},
             Case{"日本<局>", true, "日本&lt;局&gt;"},
             Case{"", true, ""},
         }) {
        EXPECT_EQ(text::markup_escaped(c.in, c.quotes), c.out) << c.in;
        std::string appended = "x";
        // The appending form must keep what the string already holds.
        text::append_markup_escaped(appended, c.in, c.quotes);
        EXPECT_EQ(appended, "x" + std::string(c.out)) << c.in;
    }
}

// ---- CP932 --------------------------------------------------------------------------------------

namespace {

// Expected results for both directions. The decode file has one row of 256 single-byte values and
// one row for each lead byte; the encode file lists only what cannot be derived by inverting the
// decode tables.
struct Cp932Tables {
    std::vector<std::optional<char32_t>> single = std::vector<std::optional<char32_t>>(256);
    std::map<std::uint16_t, char32_t> pairs;                           // two-byte code -> code point
    // An entry holding nullopt says that the code point has no encoding, which differs from having
    // no entry, where the inverted decode table decides.
    std::map<char32_t, std::optional<std::string>> encode_exceptions;  // code point -> bytes

    Cp932Tables() {
        for (const auto& line : data_lines("cp932_decode.txt")) {
            std::istringstream in(line);
            std::string head;
            in >> head;
            if (head == "single") {
                // The position in the row is the byte value. If the row is short, the extra reads
                // leave v empty and stoul throws.
                for (int b = 0; b < 256; ++b) {
                    std::string v;
                    in >> v;
                    if (v != "-") single[b] = static_cast<char32_t>(std::stoul(v, nullptr, 16));
                }
                continue;
            }
            const int lead = std::stoi(head, nullptr, 16);
            // A row has 189 columns, one for each trail byte from 40 to FC. Their order gives the
            // code, so unused cells must be written as "-" and not left out.
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                std::string v;
                in >> v;
                // v is declared anew for each column, so a read past the end leaves it empty and a
                // short row is caught here instead of repeating the previous cell.
                if (v.empty()) throw std::runtime_error("short row " + head);
                if (v != "-")
                    pairs[static_cast<std::uint16_t>(lead << 8 | trail)] = std::stoul(v, nullptr, 16);
            }
        }
        for (const auto& line : data_lines("cp932_encode.txt")) {
            const auto cols = split(line, " ");
            const auto cp = static_cast<char32_t>(std::stoul(cols.at(0), nullptr, 16));
            if (cols.at(1) == "-") {
                encode_exceptions[cp] = std::nullopt;
            } else {
                std::string b;
                // Two hex digits make one byte, so "8754" gives 87 54.
                for (std::size_t i = 0; i < cols[1].size(); i += 2) {
                    b.push_back(static_cast<char>(std::stoi(cols[1].substr(i, 2), nullptr, 16)));
                }
                encode_exceptions[cp] = b;
            }
        }
    }
};

// Parsed once and shared by the decoding and encoding tests.
const Cp932Tables& cp932() {
    static const Cp932Tables tables;
    return tables;
}

}  // namespace

TEST(TextCp932, DecodesEveryByteSequenceAsPythonDoes) {
    const auto& t = cp932();
    ASSERT_GT(t.pairs.size(), 9000u);
    for (int b = 0; b < 256; ++b) {
        const auto got = text::cp932_to_utf8(bytes({b}));
        // A byte with a meaning of its own is complete after one byte, so pairs are tried only for
        // the others.
        if (t.single[b]) {
            ASSERT_TRUE(got.has_value()) << std::hex << b;
            EXPECT_EQ(hex_of(*got), hex_of(utf8(*t.single[b]))) << std::hex << b;
            continue;
        }
        EXPECT_FALSE(got.has_value()) << "lone byte " << std::hex << b;
        // A byte without a single-byte meaning leads a pair or is refused.
        for (int trail = 0; trail < 256; ++trail) {
            const auto code = static_cast<std::uint16_t>(b << 8 | trail);
            const auto pair = text::cp932_to_utf8(bytes({b, trail}));
            const auto it = t.pairs.find(code);
            if (it == t.pairs.end()) {
                // The optional is read only when the assertion has failed, and then it does hold a
                // value.
                ASSERT_FALSE(pair.has_value()) << "pair " << std::hex << code << " -> " << hex_of(*pair);
            } else {
                ASSERT_TRUE(pair.has_value()) << "pair " << std::hex << code;
                ASSERT_EQ(hex_of(*pair), hex_of(utf8(it->second))) << "pair " << std::hex << code;
            }
        }
    }
}

// Characters with both an NEC-selected (ED/EE) and an IBM extension (FA-FC) form are written in the
// IBM form, as Windows writes them; NEC row 13 keeps its own forms.
TEST(TextCp932, WritesIbmExtensionsAsWindowsDoes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u2170", "FA40"}, {"\u4E28", "FA68"}, {"\u2160", "8754"}, {"\uFFE2", "81CA"}, {"\u2235", "81E6"}};
    // value() throws if a character has no encoding, so a missing form fails the test too.
    for (const auto& [text_in, bytes_out] : cases) {
        EXPECT_EQ(hex_of(text::utf8_to_cp932(text_in).value()), bytes_out) << text_in;
    }
}

TEST(TextCp932, EncodesEveryBmpCodePointAsPythonDoes) {
    const auto& t = cp932();
    // Collects every byte form that decodes to a code point. Several are possible: U+2170 has a
    // form in both extension areas, and only one of them may be written.
    std::map<char32_t, std::vector<std::string>> inverse;
    for (int b = 0; b < 256; ++b) {
        if (t.single[b]) inverse[*t.single[b]].push_back(bytes({b}));
    }
    for (const auto& [code, cp] : t.pairs) inverse[cp].push_back(bytes({code >> 8, code & 0xFF}));
    std::size_t encodable = 0;
    for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
        if (is_surrogate(cp)) continue;
        std::optional<std::string> expected;
        // The exceptions are looked up first because they settle what inversion cannot: which of
        // several forms is written, and which code points encode although no bytes decode to them.
        if (const auto ex = t.encode_exceptions.find(cp); ex != t.encode_exceptions.end()) {
            expected = ex->second;
        } else if (const auto inv = inverse.find(cp); inv != inverse.end()) {
            // More than one form at this point means the table does not say which to prefer, so
            // the test stops instead of picking one by map order.
            ASSERT_EQ(inv->second.size(), 1u) << "table without the choice among forms for " << u_plus(cp);
            expected = inv->second.front();
        }
        const std::string s = utf8(cp);
        const auto got = text::utf8_to_cp932(s);
        ASSERT_EQ(got.has_value(), expected.has_value()) << u_plus(cp);
        // The conversion, the yes-or-no check and the width must agree on what is encodable, since
        // a caller may test with one and convert with another.
        ASSERT_EQ(text::cp932_encodable(s), expected.has_value()) << u_plus(cp);
        if (!expected) {
            ASSERT_FALSE(text::cp932_width(s).has_value());
            continue;
        }
        ++encodable;
        ASSERT_EQ(hex_of(*got), hex_of(*expected)) << u_plus(cp);
        // Width is counted in encoded bytes: 1 for ASCII and half-width kana, 2 for a pair.
        ASSERT_EQ(text::cp932_width(s), expected->size()) << u_plus(cp);
    }
    EXPECT_GT(encodable, 9000u);
}

TEST(TextCp932, ConvertsTextsAndRefusesWhatHasNoForm) {
    const std::string line = "JA1ABC 東京都 ｶﾞ ①～−";
    const auto encoded = text::utf8_to_cp932(line);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(hex_of(*encoded), "4A413141424320938C8B9E937320B6DE2087408160817C");
    // Six ASCII letters and digits, three spaces and two half-width kana take one byte each, 11 in
    // all; the three ideographs and three symbols take two each, 12 more.
    EXPECT_EQ(text::cp932_width(line), 23u);
    const auto decoded = text::cp932_to_utf8(*encoded);
    ASSERT_TRUE(decoded.has_value());
    // U+2212 has a CP932 form but comes back as the full-width hyphen-minus, as in Python.
    EXPECT_EQ(*decoded, "JA1ABC 東京都 ｶﾞ ①～－");

    // Empty input succeeds with a zero width or an empty text, so callers must test the optional
    // and not its value.
    EXPECT_EQ(text::cp932_width(""), 0u);
    EXPECT_EQ(text::cp932_to_utf8(""), "");
    // The first four have characters that CP932 lacks; the last is ill-formed UTF-8. Both kinds
    // give nullopt and no exception, so callers have one failure path.
    for (const std::string& no_form : {std::string("😀"), std::string("한국"), std::string("a\u00e9"),
                                       std::string("𠮷"), "ok" + bytes({0xC0, 0x80})}) {
        EXPECT_FALSE(text::utf8_to_cp932(no_form).has_value()) << no_form;
        EXPECT_FALSE(text::cp932_encodable(no_form)) << no_form;
        EXPECT_FALSE(text::cp932_width(no_form).has_value()) << no_form;
    }
    // A truncated pair and a bad trail byte refuse the whole text.
    EXPECT_FALSE(text::cp932_to_utf8("abc" + bytes({0x93})).has_value());
    // The bad pair is not replaced or skipped, and the valid "A" behind it is not returned either.
    EXPECT_FALSE(text::cp932_to_utf8(bytes({0x93, 0x20, 0x41})).has_value());
    EXPECT_FALSE(text::cp932_to_utf8(bytes({0x85, 0x40})).has_value());
}

TEST(TextNumbers, GroupsDigitsByThree) {
    // 123456 guards against a comma before the first group, and -1234 against counting the sign as
    // a digit. LLONG_MIN has no positive counterpart in long long, so simply negating the number
    // first would overflow.
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {123456, "123,456"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {LLONG_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(text::grouped(n), expected) << n;
}
