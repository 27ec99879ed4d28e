/*
 * Works on UTF-8 held in byte strings: it validates, decodes and encodes it, maps case and
 * normalises through ICU, trims, splits and escapes it, and converts it to and from CP932.
 * sequence_length decides what a well-formed multi-byte character is for the decoders, and an SSE2
 * block check speeds up whole-text validation where it is available. Ill-formed input is treated
 * differently by group: the ICU mappings and the kana conversion throw, the decoders yield U+FFFD,
 * and the CP932 encoders report that there is no result. ASCII text mostly takes shortcuts that
 * must give the same answer as the full path. The one piece of state kept between calls is the
 * CP932 encoding table, built on first use and constant afterwards.
 */
#include "store/kit/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kavlo::store::kit::text {

namespace {

// The top bit of each of eight bytes. A word masked with this is zero exactly when all eight bytes
// are ASCII.
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Offset of the first byte with the high bit set in an 8-byte block, or 8.
inline std::size_t first_non_ascii(const unsigned char* p) {
    std::uint64_t w;
    // memcpy loads the word without needing an aligned pointer. Eight bytes must be readable at p,
    // so callers check the remaining length first.
    std::memcpy(&w, p, 8);
    w &= HIGH_BITS;
    if (w == 0) return 8;
    if constexpr (std::endian::native == std::endian::little) {
        // After the mask only bit 7 of a byte can be set. If the third byte is the first non-ASCII
        // one, the lowest set bit is 23, and 23 / 8 gives offset 2. On a big-endian machine the
        // first byte in memory is the highest, so leading zeros are counted instead.
        return static_cast<std::size_t>(std::countr_zero(w)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(w)) / 8;
    }
}

bool all_ascii(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
        if (first_non_ascii(p + i) != 8) return false;
    }
    for (; i < n; ++i) {
        if (p[i] >= 0x80) return false;
    }
    return true;
}

// Length of the well-formed sequence starting at p[0] (p < end, p[0] >= 0x80), or 0 when it is
// ill-formed (Unicode table 3-7: no overlongs, no surrogates, nothing above U+10FFFF).
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    const std::size_t avail = static_cast<std::size_t>(end - p);
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. Those two, stray
    // continuation bytes and F5..FF fall through to the final return 0.
    if (c >= 0xC2 && c <= 0xDF) {
        return (avail >= 2 && is_cont(p[1])) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3) return 0;
        // Two leads narrow the range of the second byte. After E0 it must be at least A0, since E0
        // 80 80 would be an overlong U+0000; after ED it may be at most 9F, since ED A0 80 would
        // be the surrogate U+D800.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
        return (p[1] >= lo && p[1] <= hi && is_cont(p[2])) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4) return 0;
        // The same narrowing for four bytes: F0 90 80 80 is U+10000, the first code point that
        // needs this length, and F4 8F BF BF is U+10FFFF, the last one there is.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
        return (p[1] >= lo && p[1] <= hi && is_cont(p[2]) && is_cont(p[3])) ? 4 : 0;
    }
    return 0;
}

// ICU measures texts in int32_t.
icu::StringPiece icu_piece(std::string_view s) {
    // The size is tested before the narrowing cast below, and validity before ICU sees the text,
    // so ill-formed input is reported instead of being replaced. The returned piece only borrows
    // the bytes of s, which must outlive it.
    if (s.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long for ICU");
    if (!valid_utf8(s)) throw std::invalid_argument("text is not valid UTF-8");
    return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

void check_icu(UErrorCode status) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU failure: ") + u_errorName(status));
}

enum class Case { upper, lower, fold };

std::string map_case(std::string_view s, Case which) {
    // For ASCII the root-locale mappings touch only the 26 letters, and lower-casing and folding
    // agree, so ICU is not needed. That is why the loop has one branch for upper and one shared by
    // the other two.
    if (all_ascii(s)) {
        std::string out(s);
        for (char& ch : out) {
            if (which == Case::upper) {
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            } else if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        return out;
    }
    const icu::StringPiece src = icu_piece(s);
    std::string out;
    // Only a hint: mapping can change the length. U+0390, two bytes, upper-cases to three code
    // points of two bytes each, and the sink lets the string grow.
    out.reserve(s.size() + s.size() / 4);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no Turkish or Lithuanian tailoring, the same mapping whatever the user's locale.
    switch (which) {
        case Case::upper:
            icu::CaseMap::utf8ToUpper("", 0, src, sink, nullptr, status);
            break;
        case Case::lower:
            icu::CaseMap::utf8ToLower("", 0, src, sink, nullptr, status);
            break;
        case Case::fold:
            icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, src, sink, nullptr, status);
            break;
    }
    check_icu(status);
    return out;
}

// Encoded forms of the multi-byte white-space characters, for trimming without decoding.
inline bool space_seq2(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }
inline bool space_seq3(unsigned char a, unsigned char b, unsigned char c) {
    switch (a) {
        case 0xE1:
            return b == 0x9A && c == 0x80;  // U+1680
        case 0xE2:
            if (b == 0x80)
                return c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF;  // U+2000-200A, 2028, 2029, 202F
            return b == 0x81 && c == 0x9F;                                // U+205F
        case 0xE3:
            return b == 0x80 && c == 0x80;  // U+3000
        default:
            return false;
    }
}
// The separators 1C..1F count as white space along with tab to carriage return and the space. 1F
// is trimmed like the others but is not in is_line_boundary.
inline bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20); }

// Length of the white-space character starting at s[i], or 0.
inline std::size_t space_at(const unsigned char* p, std::size_t i, std::size_t n) {
    const unsigned char c = p[i];
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    if (c == 0xC2) return (i + 1 < n && space_seq2(c, p[i + 1])) ? 2 : 0;
    // The leads tested here and above are the only ones that begin a white-space character beyond
    // ASCII, so other text is rejected on its first byte. The bounds tests keep a character cut
    // off by the end from being read past n.
    if (c >= 0xE1 && c <= 0xE3) return (i + 2 < n && space_seq3(c, p[i + 1], p[i + 2])) ? 3 : 0;
    return 0;
}

// Length of the white-space character ending at s[n-1], or 0.
inline std::size_t space_before(const unsigned char* p, std::size_t n) {
    // The caller guarantees n > 0. For E3 80 80 the last pair, 80 80, is no two-byte space, so the
    // three-byte test runs and returns 3. The two forms cannot both match, because no three-byte
    // space has C2 in the middle.
    const unsigned char c = p[n - 1];
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    if (n >= 2 && space_seq2(p[n - 2], c)) return 2;
    if (n >= 3 && space_seq3(p[n - 3], p[n - 2], c)) return 3;
    return 0;
}

}  // namespace

// ---- UTF-8 ------------------------------------------------------------------------------------

namespace {

// The byte-by-byte check of valid_utf8.
bool valid_utf8_bytes(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* const end = p + s.size();
    while (p < end) {
        // A run of ASCII, sixteen and then eight bytes at a time.
        while (end - p >= 16) {
            std::uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if (((a | b) & HIGH_BITS) != 0) break;
            p += 16;
        }
        while (end - p >= 8) {
            // k is how far the ASCII run reaches. Less than 8 means p now stands on a multi-byte
            // character, so the word loop ends; the byte loop after it handles a tail shorter than
            // eight.
            const std::size_t k = first_non_ascii(p);
            p += k;
            if (k != 8) break;
        }
        while (p < end && *p < 0x80) ++p;
        // A run of multi-byte characters. Japanese text is mostly three-byte sequences with the
        // lead bytes E3..E9, which need no range check beyond the continuation bytes.
        while (p < end && *p >= 0x80) {
            const unsigned char c = *p;
            // E0 and ED are left out because their second byte has a narrower range. They go to
            // sequence_length, as do two-byte and four-byte characters and anything ill-formed.
            if (c >= 0xE1 && c <= 0xEF && c != 0xED && end - p >= 3 && is_cont(p[1]) && is_cont(p[2])) {
                p += 3;
                continue;
            }
            const std::size_t len = sequence_length(p, end);
            if (len == 0) return false;
            p += len;
        }
    }
    return true;
}

#if defined(__SSE2__) || defined(_M_X64)
// 64 bytes at a time: a block is valid when its continuation bytes stand exactly where the lead bytes
// before them ask for them (one after every lead, a second after a lead of three bytes). The leads that
// need a closer look at the byte after them (E0, ED, F0 and above) and the never valid C0 and C1 send
// the rest of the text, from the character the block begins in, to the byte-by-byte check.
bool valid_utf8_blocks(std::string_view s) {
    const char* const p = s.data();
    const std::size_t n = s.size();
    std::uint64_t carried = 0;  // continuation bytes the last block's leads ask of this one
    for (std::size_t at = 0; at < n; at += 64) {
        char padded[64];
        const char* block = p + at;
        if (n - at < 64) {
            // Spaces are ASCII and ask for no continuation bytes, so the padding is neutral for
            // complete text. A character cut off at the end still fails, because a space stands
            // where its continuation byte should be.
            std::memset(padded, ' ', sizeof padded);
            std::memcpy(padded, block, n - at);
            block = padded;
        }
        std::uint64_t high = 0, cont = 0, lead3 = 0, closer = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
            const int shift = 16 * k;
            // Each 16-byte step yields 16 mask bits, shifted so that bit i of the finished masks
            // stands for byte i of the block.
            high |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(x))} << shift;
            // Signed bytes: 80..BF are below -64, E0..FF above -33, F0..FF above -17.
            const __m128i is_cont = _mm_cmplt_epi8(x, _mm_set1_epi8(-64));
            const __m128i is_lead3 = _mm_cmpgt_epi8(x, _mm_set1_epi8(-33));
            // Clearing the lowest bit with FE turns C0 and C1 into the same value, so one
            // comparison finds both. The other tests pick out F0 and above, E0 and ED.
            const __m128i odd = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFE))),
                                            _mm_set1_epi8(static_cast<char>(0xC0))),
                             _mm_cmpgt_epi8(x, _mm_set1_epi8(-17))),
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE0))),
                             _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xED)))));
            cont |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is_cont))} << shift;
            lead3 |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(is_lead3))} << shift;
            closer |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(odd))} << shift;
        }
        // A plain ASCII block is skipped only if nothing is owed to the block before. With carried
        // set, the comparison below must still run, and it fails because the owed bytes are
        // missing.
        if (high == 0 && carried == 0) continue;
        // The signed greater-than tests are true for ASCII bytes too, as these are positive.
        // Without this mask a plain letter would pass for a three-byte lead.
        lead3 &= high;
        closer &= high;
        if (closer != 0) {
            // Back to the lead byte of the character the block begins in.
            std::size_t from = at;
            if (carried != 0) {
                // The lead the carried bytes belong to lies one or two bytes back.
                for (from = at - 1; (static_cast<unsigned char>(p[from]) & 0xC0) == 0x80;) --from;
            }
            // The text before this point has already passed and ends on a character boundary, so
            // only the rest needs checking. It is taken from s and not from the padded copy, so
            // the byte check sees the real end.
            return valid_utf8_bytes(s.substr(from));
        }
        const std::uint64_t lead = high & ~cont;
        // For E3 81 82 at the start of a block, high is 111, cont is 110, and lead and lead3 are
        // both 001. The shifts give 010 and 100, together 110, which equals cont. A missing
        // continuation byte and a surplus one both break the equality.
        if (cont != ((lead << 1) | (lead3 << 2) | carried)) return false;
        // What the shifts above push out of the word. A lead in byte 63 owes bit 0 of the next
        // block; a three-byte lead in byte 62 owes bit 0, and one in byte 63 owes bits 0 and 1.
        carried = (lead >> 63) | (lead3 >> 62);
    }
    // Padding cannot reveal a cut-off character when the length is a multiple of 64, so a debt
    // left after the last block is tested here.
    return carried == 0;
}
#endif

}  // namespace

bool valid_utf8(std::string_view s) {
#if defined(__SSE2__) || defined(_M_X64)
    return valid_utf8_blocks(s);
#else
    return valid_utf8_bytes(s);
#endif
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) throw std::out_of_range("next_code_point at the end of the text");
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
    const unsigned char c = *p;
    if (c < 0x80) {
        ++pos;
        return c;
    }
    // Never looks beyond end, so a character cut off by the end of s counts as ill-formed. pos
    // moves by at least one byte on every successful call, which is what lets loops such as the
    // one in to_u32 finish.
    const std::size_t len = sequence_length(p, end);
    // Ill-formed input never reads past the end: one byte becomes U+FFFD.
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    switch (len) {
        case 2:
            return (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            // For E3 81 82 the payload bits are 3, 1 and 2, giving 3000 + 40 + 2 = U+3042.
            return (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                   (p[3] & 0x3F);
    }
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            out.push_back(static_cast<char>(*p++));
            continue;
        }
        const std::size_t len = sequence_length(p, end);
        if (len != 0) {
            out.append(reinterpret_cast<const char*>(p), len);
            p += len;
            continue;
        }
        // The maximal subpart: the lead byte and the continuation bytes that still fit its ranges.
        const unsigned char c = *p;
        // The length the lead byte promises; 1 for bytes that cannot lead a character.
        std::size_t want = c >= 0xC2 && c <= 0xDF   ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 1;
        std::size_t taken = 1;
        if (want > 1 && p + 1 < end) {
            unsigned char lo = 0x80, hi = 0xBF;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
            // The second byte is tested against the lead's own range, later ones only as
            // continuation bytes. E3 81 followed by A gives one U+FFFD and keeps the A, while E0
            // 80 80 gives three, since 80 does not fit after E0. next_code_point differs: it would
            // replace E3 and 81 separately.
            if (p[1] >= lo && p[1] <= hi) {
                taken = 2;
                while (taken < want && p + taken < end && is_cont(p[taken])) ++taken;
            }
        }
        out.append("\xEF\xBF\xBD");
        p += taken;
    }
    return out;
}

char32_t prev_code_point(std::string_view s, std::size_t& pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (pos == 0 || pos > s.size()) throw std::out_of_range("prev_code_point at the start of the text");
    const std::size_t stop = pos;
    // Steps back over continuation bytes to a possible lead, at most four bytes in all, the
    // longest UTF-8 sequence.
    std::size_t start = pos - 1;
    while (start > 0 && stop - start < 4 && is_cont(p[start])) --start;
    std::size_t probe = start;
    const char32_t cp = next_code_point(s.substr(0, stop), probe);
    // The character found must end exactly at the old pos; otherwise the last byte alone counts as
    // ill-formed. For A followed by a stray 82, decoding from A stops one byte short, so U+FFFD is
    // returned and pos moves back by one only.
    if (probe != stop) {
        pos = stop - 1;
        return 0xFFFD;
    }
    pos = start;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Thrown before any byte is written, as is the error for values above U+10FFFF, so out
        // keeps its contents on a bad code point.
        if (cp >= 0xD800 && cp <= 0xDFFF) throw std::invalid_argument("surrogate code point");
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        throw std::invalid_argument("code point above U+10FFFF");
    }
}

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // Each code point uses at least one byte, so the byte count is an upper limit and the string
    // does not grow again.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) out.push_back(next_code_point(s, pos));
    return out;
}

std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    // A surrogate or a value above U+10FFFF makes append_utf8 throw, so the caller gets an
    // exception and no partial string.
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that begin a character: E3 81 82 41 gives 2. This equals the number of code
    // points for valid text only, as a stray continuation byte adds nothing here but becomes a
    // U+FFFD in to_u32.
    for (char ch : s) n += !is_cont(static_cast<unsigned char>(ch));
    return n;
}

// ---- Unicode (ICU) ----------------------------------------------------------------------------

namespace {
std::string normalise(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view s) {
    // ASCII text is already in both NFC and NFKC, so it is returned unchanged without asking ICU.
    if (all_ascii(s)) return std::string(s);
    const icu::StringPiece src = icu_piece(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = instance(status);
    // Must come before norm is used, since the pointer is no valid instance after a failure. ICU
    // owns the instance, so it is not deleted here.
    check_icu(status);
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    norm->normalizeUTF8(0, src, sink, nullptr, status);
    check_icu(status);
    return out;
}

}  // namespace

// NFKC also replaces compatibility characters, so the full-width letter U+FF21 becomes a plain A;
// NFC below leaves it as it is.
std::string nfkc(std::string_view s) { return normalise(&icu::Normalizer2::getNFKCInstance, s); }
std::string nfc(std::string_view s) { return normalise(&icu::Normalizer2::getNFCInstance, s); }

std::string to_upper(std::string_view s) { return is_ascii(s) ? ascii_upper(s) : map_case(s, Case::upper); }
std::string to_lower(std::string_view s) { return map_case(s, Case::lower); }
std::string casefold(std::string_view s) { return map_case(s, Case::fold); }

// ---- white space and line boundaries ----------------------------------------------------------

bool is_space(char32_t cp) {
    // This list and the encoded forms in space_seq2 and space_seq3 describe the same set. A
    // character added to one must be added to the other, or trimming and is_space will disagree.
    if (cp < 0x80) return ascii_space(static_cast<unsigned char>(cp));
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Judges a single code point, so the two halves of a CR LF pair each count as a boundary here.
bool is_line_boundary(char32_t cp) {
    switch (cp) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

std::string_view trim_left(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c > 0x20 && c < 0x80) break;  // the common case: a visible ASCII character
        const std::size_t k = space_at(p, i, n);
        if (k == 0) break;
        i += k;
    }
    return s.substr(i);
}

std::string_view trim_right(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    while (n > 0) {
        const unsigned char c = p[n - 1];
        if (c > 0x20 && c < 0x80) break;
        const std::size_t k = space_before(p, n);
        if (k == 0) break;
        n -= k;
    }
    return s.substr(0, n);
}

// For text of white space alone, trim_left already leaves an empty view and trim_right has nothing
// to do. The result points into s and is valid only as long as its bytes are.
std::string_view trim_both_ends(std::string_view s) { return trim_right(trim_left(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_lines(std::string_view s, bool keep_ends) {
    std::vector<std::string_view> lines;
    const std::size_t n = s.size();
    std::size_t start = 0, i = 0;
    while (i < n) {
        // A cheap test of one byte passes over most positions. line_boundary_at then decides, and
        // returns 0 when the candidate byte does not begin a boundary after all.
        if (!may_begin_line_boundary(s[i])) {
            ++i;
            continue;
        }
        const std::size_t k = line_boundary_at(s, i);
        if (k == 0) {
            ++i;
            continue;
        }
        lines.push_back(s.substr(start, (keep_ends ? i + k : i) - start));
        i += k;
        start = i;
    }
    // Text after the last boundary forms a line, but a boundary at the very end adds no empty one:
    // "a\n" gives one line, "a\n\nb" gives three with an empty one in the middle, and empty text
    // gives none.
    if (start < n) lines.push_back(s.substr(start));
    return lines;
}

// ---- markup -----------------------------------------------------------------------------------

void append_markup_escaped(std::string& out, std::string_view s, bool quotes) {
    // Start of the run not yet copied. Ordinary characters reach a continue, which moves the for
    // loop on and leaves them in the run; an entity first flushes the run. Working by bytes is
    // enough, because the escaped characters are ASCII and never occur inside a multi-byte
    // sequence. s must not view out's own buffer, which may move as it grows.
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::string_view entity;
        switch (s[i]) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                if (!quotes) continue;
                entity = "&quot;";
                break;
            case '\'':
                if (!quotes) continue;
                entity = "&#x27;";
                break;
            default:
                continue;
        }
        out.append(s, from, i - from);
        out += entity;
        from = i + 1;
    }
    out.append(s, from, std::string_view::npos);
}

std::string markup_escaped(std::string_view s, bool quotes) {
    std::string out;
    out.reserve(s.size());
    append_markup_escaped(out, s, quotes);
    return out;
}

// ---- character classes ------------------------------------------------------------------------

bool is_alnum(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    const auto c = static_cast<UChar32>(cp);
    // Covers the letter categories only; combining marks are not letters. The numeric test below
    // then accepts characters such as U+00BD, one half.
    if ((U_GET_GC_MASK(c) & U_GC_L_MASK) != 0) return true;
    // Letters plus everything with a numeric value (digits, letter numbers, fractions, CJK numerals).
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }

int decimal_digit_value(char32_t cp) {
    // The category test limits this to decimal digits: full-width five, U+FF15, gives 5, while
    // superscript two, U+00B2, is in another number category and gives -1.
    return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER
               ? u_charDigitValue(static_cast<UChar32>(cp))
               : -1;
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters lie outside a..z whether char is signed or not, so they
        // pass through unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// ---- kana -------------------------------------------------------------------------------------

std::string katakana_to_hiragana(std::string_view s) {
    // Checked up front because next_code_point would otherwise turn bad bytes into U+FFFD without
    // an error.
    if (!valid_utf8(s)) throw std::invalid_argument("text is not valid UTF-8");
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = next_code_point(s, pos);
        // The two kana blocks run in parallel, 60 hex apart: U+30A1 becomes U+3041 and U+30F6
        // becomes U+3096. Later characters such as the long vowel mark U+30FC stay as they are.
        // Both sides take three bytes, so the output is as long as the input.
        append_utf8(out, cp >= 0x30A1 && cp <= 0x30F6 ? cp - 0x60 : cp);
    }
    return out;
}

// ---- CP932 ------------------------------------------------------------------------------------

namespace {

// The mapping of Python's cp932 codec, generated from it by tools/gen_text_tables.py. ICU's
// windows-31j differs in the controls, the single bytes 80/A0/FD-FF, the IBM extension kanji and the
// one-way mappings, so the tables are compiled in instead.
#include "store/kit/text_cp932.inc"

// Marks a missing entry in CP932_SINGLE and in the encoding table. CP932_DOUBLE uses 0 for that
// instead, so the two tests must not be swapped.
constexpr std::uint16_t NO_FORM = 0xFFFF;

// Index into CP932_DOUBLE of a lead byte, or -1.
inline int lead_index(unsigned char b) {
    if (b >= 0x81 && b <= 0x9F) return b - 0x81;
    // The leads 81..9F fill rows 0 to 30, so E0 continues at row 31 and FC ends at row 59.
    if (b >= 0xE0 && b <= 0xFC) return b - 0xE0 + 31;
    return -1;
}

// CP932 bytes of every BMP code point: < 0x100 one byte, otherwise lead << 8 | trail, NO_FORM none.
const std::vector<std::uint16_t>& cp932_encoding() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays valid for later calls.
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(0x10000, NO_FORM);
        for (unsigned b = 0; b < 256; ++b) {
            if (CP932_SINGLE[b] != NO_FORM) t[CP932_SINGLE[b]] = static_cast<std::uint16_t>(b);
        }
        for (unsigned lead = 0; lead < 256; ++lead) {
            const int row = lead_index(static_cast<unsigned char>(lead));
            if (row < 0) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                const std::uint16_t cp = CP932_DOUBLE[row][trail - 0x40];
                // Later writes win: a double-byte code replaces a single-byte one, and of two
                // double-byte codes for the same code point the higher stays, because lead and
                // trail ascend.
                if (cp != 0) t[cp] = static_cast<std::uint16_t>(lead << 8 | trail);
            }
        }
        // Must come last, so that the listed exceptions override whatever the loops chose for
        // those code points.
        for (const auto& [cp, code] : CP932_ENCODE_EXCEPTIONS) t[cp] = code;
        return t;
    }();
    return table;
}

// Calls sink(code) for the CP932 code of each character; false when one has no form.
template <typename Sink>
bool encode_cp932(std::string_view text, Sink&& sink) {
    if (!valid_utf8(text)) return false;
    const auto& table = cp932_encoding();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (p[pos] < 0x80) {
            sink(static_cast<std::uint16_t>(p[pos++]));
            continue;
        }
        const char32_t cp = next_code_point(text, pos);
        // The range test has to come first: the table has entries only up to U+FFFF, and a larger
        // code point would index past its end.
        if (cp > 0xFFFF || table[cp] == NO_FORM) return false;
        sink(table[cp]);
    }
    return true;
}

}  // namespace

std::optional<std::string> cp932_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Single-byte forms are tried before lead bytes, so a byte counts as a lead only when the
        // single table has no entry for it.
        if (CP932_SINGLE[b] != NO_FORM) {
            append_utf8(out, CP932_SINGLE[b]);
            ++i;
            continue;
        }
        const int row = lead_index(b);
        // A lead as the last byte has no trail and makes the whole conversion fail; no partial
        // text is returned.
        if (row < 0 || i + 1 >= n) return std::nullopt;
        const unsigned char trail = p[i + 1];
        if (trail < 0x40 || trail > 0xFC) return std::nullopt;
        // The trail was checked to lie in 40..FC, which keeps the column inside the row. For 82 A0
        // the row is 1 and the column 60 hex, giving U+3042.
        const std::uint16_t cp = CP932_DOUBLE[row][trail - 0x40];
        if (cp == 0) return std::nullopt;
        append_utf8(out, cp);
        i += 2;
    }
    return out;
}

std::optional<std::string> utf8_to_cp932(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool ok = encode_cp932(text, [&out](std::uint16_t code) {
        // Codes from 100 hex up hold two bytes, lead first: 82A0 is written as 82 and then A0.
        if (code >= 0x100) out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    });
    if (!ok) return std::nullopt;
    return out;
}

bool append_cp932(std::string& out, std::string_view text) {
    const std::size_t before = out.size();
    if (is_ascii(text)) {
        // ASCII is its own CP932 form.
        out += text;
        return true;
    }
    const bool ok = encode_cp932(text, [&out](std::uint16_t code) {
        if (code >= 0x100) out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    });
    // Takes back the codes written before the character that has no form, so a false return leaves
    // out as the caller passed it.
    if (!ok) out.resize(before);
    return ok;
}

bool cp932_encodable(std::string_view text) {
    return encode_cp932(text, [](std::uint16_t) {});
}

std::optional<std::size_t> cp932_width(std::string_view text) {
    std::size_t width = 0;
    // Adds up what utf8_to_cp932 would write without building it. Empty text gives 0, which
    // differs from nullopt for text that cannot be encoded.
    if (!encode_cp932(text, [&width](std::uint16_t code) { width += code >= 0x100 ? 2 : 1; }))
        return std::nullopt;
    return width;
}

std::string grouped(long long n) {
    // Built from the unsigned magnitude, so that the smallest value has no overflow.
    unsigned long long magnitude =
        n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    std::string digits = std::to_string(magnitude);
    std::string out = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from it to the end form whole groups of
        // three: 1234567 gets one at i = 1 with six left and at i = 4 with three left. The test i
        // > 0 keeps 123 from starting with a comma, and the sign is not part of digits, so it does
        // not shift the groups.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace kavlo::store::kit::text
