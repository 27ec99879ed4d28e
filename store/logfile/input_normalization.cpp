/*
 * Turns what a user types into machine fields into one fixed spelling. machine_text is the common
 * first step: it folds width variants, blanks at the ends and the minus sign, so the readers
 * behind it deal with fewer forms. Dates and times are then decoded to UTF-32 and tried against
 * several small matchers built on Scanner; the matchers judge only the form, and date_text and
 * time_text check the values afterwards. Dates and times that do not fit throw a message for the
 * user, whereas the JCC/JCG functions hand an unrecognised code back as text.
 */
#include "store/logfile/input_normalization.h"

#include <stdexcept>

#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::store::logfile {
using namespace kit;

namespace {

constexpr const char* DATE_FORMAT_MESSAGE = "DATEは20260909、2026/9/9、2026年9月9日などで入力してください。";
constexpr const char* DATE_REAL_MESSAGE = "DATEに実在する日付を入力してください。";
constexpr const char* TIME_FORMAT_MESSAGE = "TIMEは1515、915、15:15、1:1、15時15分などで入力してください。";
constexpr const char* TIME_RANGE_MESSAGE = "TIMEは00:00～23:59で入力してください。";

// A cursor over decoded text for the hand-written date and time forms. Only ASCII digits count:
// NFKC has already turned full-width digits into ASCII ones.
struct Scanner {
    // A view only: the decoded string must outlive the scanner. A failed literal or digits call
    // leaves the position where it was.
    std::u32string_view s;
    std::size_t i = 0;

    bool done() const { return i == s.size(); }
    void skip_space() {
        while (i < s.size() && text::is_space(s[i])) ++i;
    }
    bool literal(char32_t c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool literal_of(std::u32string_view set) {
        if (i < s.size() && set.find(s[i]) != std::u32string_view::npos) {
            ++i;
            return true;
        }
        return false;
    }
    // Between min and max digits, taken greedily; a further digit makes the run too long.
    bool digits(std::size_t min, std::size_t max, int& out) {
        std::size_t n = 0;
        int v = 0;
        while (i + n < s.size() && text::is_ascii_digit(s[i + n])) {
            // The limit is tested before the digit is added, so v never holds more than max
            // digits; the longest run asked for here is 8, which fits an int. digits(1, 2) on
            // "123" fails instead of taking "12".
            if (++n > max) return false;
            v = v * 10 + static_cast<int>(s[i + n - 1] - U'0');
        }
        if (n < min) return false;
        i += n;
        out = v;
        return true;
    }
};

bool date_compact(std::u32string_view s, int& y, int& m, int& d) {
    Scanner sc{s};
    int all = 0;
    if (!sc.digits(8, 8, all) || !sc.done()) return false;
    // The eight digits are split by division: 20260909 gives 20260909 / 10000 = 2026, then 202609
    // % 100 = 9 and 20260909 % 100 = 9.
    y = all / 10000;
    m = all / 100 % 100;
    d = all % 100;
    return true;
}

// The two separators need not match, so "2026/9-9" is read. A failed match may already have
// written y or m; that is harmless as a later matcher that succeeds sets all three.
bool date_separated(std::u32string_view s, int& y, int& m, int& d) {
    Scanner sc{s};
    auto separator = [&] {
        sc.skip_space();
        const bool ok = sc.literal_of(U"-/.");
        sc.skip_space();
        return ok;
    };
    return sc.digits(4, 4, y) && separator() && sc.digits(1, 2, m) && separator() && sc.digits(1, 2, d) &&
           sc.done();
}

bool date_kanji(std::u32string_view s, int& y, int& m, int& d) {
    Scanner sc{s};
    if (!sc.digits(4, 4, y)) return false;
    sc.skip_space();
    if (!sc.literal(U'年')) return false;
    sc.skip_space();
    if (!sc.digits(1, 2, m)) return false;
    sc.skip_space();
    if (!sc.literal(U'月')) return false;
    sc.skip_space();
    if (!sc.digits(1, 2, d)) return false;
    sc.skip_space();
    // The result is ignored on purpose: the closing "日" may be left out, but nothing else may
    // follow the day.
    sc.literal(U'日');
    return sc.done();
}

bool time_colon(std::u32string_view s, int& h, int& m) {
    Scanner sc{s};
    if (!sc.digits(1, 2, h)) return false;
    sc.skip_space();
    if (!sc.literal(U':')) return false;
    sc.skip_space();
    return sc.digits(1, 2, m) && sc.done();
}

// The minutes are required, so "15時" alone does not match, while "15時15" does without its "分".
bool time_kanji(std::u32string_view s, int& h, int& m) {
    Scanner sc{s};
    if (!sc.digits(1, 2, h)) return false;
    sc.skip_space();
    if (!sc.literal(U'時')) return false;
    sc.skip_space();
    if (!sc.digits(1, 2, m)) return false;
    sc.skip_space();
    sc.literal(U'分');
    return sc.done();
}

bool time_compact(std::u32string_view s, int& h, int& m) {
    Scanner sc{s};
    int all = 0;
    if (!sc.digits(3, 4, all) || !sc.done()) return false;
    // The last two digits are the minutes: "915" gives 915 / 100 = 9 and 915 % 100 = 15.
    h = all / 100;
    m = all % 100;
    return true;
}

// Four digits, six digits, or five digits with an optional letter A-Z.
bool code_shape(std::string_view s, bool& jcg) {
    // Six characters can be either shape: all digits are settled here, and five digits with a
    // letter at the last test. The letter must already be upper case, and jcg is left untouched
    // when no shape fits.
    if ((s.size() == 4 || s.size() == 6) && dates::is_digits(s)) {
        jcg = false;
        return true;
    }
    if (s.size() == 5 && dates::is_digits(s)) {
        jcg = true;
        return true;
    }
    if (s.size() == 6 && dates::is_digits(s.substr(0, 5)) && s[5] >= 'A' && s[5] <= 'Z') {
        jcg = true;
        return true;
    }
    return false;
}

// The kind word ("JCC"/"JCG") that opens the upper-cased text, or empty; `rest` gets the text after
// the word and its separator (white space, an optional ":", "：" or "-", white space).
std::string_view split_kind(std::string_view upper, std::string_view& rest) {
    // Set before the early return so that text without a kind word comes back whole. Both views
    // point into the caller's string, which must stay alive while they are used.
    rest = upper;
    if (upper.size() < 3 || (upper.substr(0, 3) != "JCC" && upper.substr(0, 3) != "JCG")) return {};
    // At most one separator is dropped, with blanks on either side: "JCC - 1001" leaves "1001".
    std::string_view r = text::trim_left(upper.substr(3));
    if (r.starts_with(":") || r.starts_with("-")) {
        r.remove_prefix(1);
    } else if (r.starts_with("\uFF1A")) {
        r.remove_prefix(3);
    }
    rest = text::trim_left(r);
    return upper.substr(0, 3);
}

std::string without_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t start = pos;
        // next_code_point moves pos past the character, so start to pos is exactly its bytes and a
        // multi-byte character is copied whole.
        if (!text::is_space(text::next_code_point(s, pos))) out.append(s.substr(start, pos - start));
    }
    return out;
}

}  // namespace

std::string nfkc(std::string_view value) { return text::nfkc(value); }

std::string machine_text(std::string_view value, bool upper) {
    // Kept in a named local because the trimmed view below points into it.
    const std::string n = text::nfkc(value);
    const std::string_view t = text::trim(n);
    std::string out;
    out.reserve(t.size());
    // U+2212 MINUS SIGN survives NFKC; reports such as "−10" must read as "-10".
    static constexpr std::string_view MINUS = "\u2212";
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t hit = t.find(MINUS, pos);
        if (hit == std::string_view::npos) {
            out.append(t.substr(pos));
            break;
        }
        out.append(t.substr(pos, hit - pos));
        out.push_back('-');
        pos = hit + MINUS.size();
    }
    return upper ? text::to_upper(out) : out;
}

std::string callsign(std::string_view value) { return machine_text(value, true); }

std::string amateur_callsign_entry(std::string_view value) {
    // Folding and upper-casing come before the filter, so full-width "ａ／１" survives as "A/1"
    // instead of being dropped. The filter can go byte by byte, since no byte of a multi-byte
    // character falls in its ranges.
    const std::string upper = text::to_upper(text::nfkc(value));
    std::string out;
    out.reserve(upper.size());
    for (char c : upper) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/') out.push_back(c);
    }
    return out;
}

std::string date_text(std::string_view value) {
    // Bytes that are not UTF-8 cannot hold a date; say so in the user's terms.
    if (!text::valid_utf8(value)) throw std::invalid_argument(DATE_FORMAT_MESSAGE);
    // machine_text has already made U+2212 a hyphen, so "2026−9−9" matches the separated form.
    const std::u32string s = text::to_u32(machine_text(value));
    int y = 0, m = 0, d = 0;
    // A text can fit only one of the three forms, so their order does not change the result.
    if (!date_compact(s, y, m, d) && !date_separated(s, y, m, d) && !date_kanji(s, y, m, d)) {
        throw std::invalid_argument(DATE_FORMAT_MESSAGE);
    }
    if (!dates::is_real_date(y, m, d)) throw std::invalid_argument(DATE_REAL_MESSAGE);
    return dates::fixed_digits(y, 4) + "-" + dates::fixed_digits(m, 2) + "-" + dates::fixed_digits(d, 2);
}

std::string time_text(std::string_view value) {
    if (!text::valid_utf8(value)) throw std::invalid_argument(TIME_FORMAT_MESSAGE);
    const std::u32string s = text::to_u32(machine_text(value));
    int h = 0, m = 0;
    if (!time_colon(s, h, m) && !time_kanji(s, h, m) && !time_compact(s, h, m)) {
        throw std::invalid_argument(TIME_FORMAT_MESSAGE);
    }
    // Only the upper limits need a test, as the matchers accept no sign. "2460" has a valid form,
    // 24 and 60, and so gets the range message rather than the form message.
    if (h > 23 || m > 59) throw std::invalid_argument(TIME_RANGE_MESSAGE);
    return dates::fixed_digits(h, 2) + ":" + dates::fixed_digits(m, 2);
}

std::string jccjcg_code(std::string_view value) {
    const std::string upper = machine_text(value, true);
    std::string_view rest;
    split_kind(upper, rest);
    std::string compact = without_space(rest);
    bool jcg = false;
    // Inner blanks are removed only if that yields a known shape: "JCC 10 01" gives "1001".
    // Anything else keeps its blanks and comes back without the kind word and without an error.
    if (code_shape(compact, jcg)) return compact;
    return std::string(rest);
}

std::pair<std::string, std::string> jccjcg_parts(std::string_view value) {
    const std::string upper = machine_text(value, true);
    std::string_view rest;
    std::string kind(split_kind(upper, rest));
    std::string code = jccjcg_code(value);
    bool jcg = false;
    // A typed kind word wins over the shape: "JCC 12001" stays "JCC", though five digits alone
    // would give "JCG". With neither a word nor a known shape the kind stays empty. code_shape
    // must stand first in the condition, as it sets jcg.
    if (code_shape(code, jcg) && kind.empty()) kind = jcg ? "JCG" : "JCC";
    return {std::move(kind), std::move(code)};
}

}  // namespace kavlo::store::logfile
