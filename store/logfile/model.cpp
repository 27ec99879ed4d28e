/*
 * Normalises and checks a contact record in place, then writes it as one column-separated log
 * line. QSO::validate picks the rule set from the record, normalises the fields first and judges
 * the normalised text, and to_kv runs it before it builds anything. The checks name a field by its
 * index, so one failure carries both the field's key and its label. The remaining functions stand
 * apart from the record: they convert time to JST, check the own station, derive mode families and
 * default reports, and keep a grid locator when text is replaced.
 */
#include "store/logfile/model.h"

#include <algorithm>
#include <stdexcept>

#include "store/kit/text.h"
#include "store/logfile/free_record.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::store::logfile {
using namespace kit;

namespace {

// Indexed by Field, so the order must stay that of Field and QSO_FIELDS; a swapped entry would put
// the wrong column name into a message.
constexpr std::array<std::string_view, QSO_FIELD_COUNT> FIELD_LABELS = {
    "DATE", "TIME", "BAND", "MODE", "CALL", "SENT", "RECEIVED", "HIS_QTH", "MY_QTH", "REMARKS", "CODE"};

// The values are positions in QSO_FIELDS and in operator[], and so also the column order that
// to_kv writes.
enum Field : std::size_t { DATE, TIME, BAND, MODE, CALL, SENT, RECEIVED, HIS_QTH, MY_QTH, REMARKS, CODE };

[[noreturn]] void fail(Field f, const std::string& message) {
    throw InputError(std::string(QSO_FIELDS[f]), message);
}

// Without this a record whose bytes are not UTF-8 would make the whole log file unreadable.
void require_utf8(const QSO& q, Field f) {
    if (!text::valid_utf8(q[f]))
        fail(f, std::string(FIELD_LABELS[f]) + "内にUTF-8として読めない文字があります。");
}

// Characters a value may not hold: the column separator, TAB, NUL and every line boundary the log
// reader splits at (not only CR and LF), so one record never reads back as two lines.
bool forbidden(char32_t cp) { return cp == U'|' || cp == U'\t' || cp == 0 || text::is_line_boundary(cp); }

bool holds_forbidden(std::string_view s) {
    // next_code_point moves pos past the character it decodes. require_storable checks the
    // encoding of a field before it calls this.
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (forbidden(text::next_code_point(s, pos))) return true;
    }
    return false;
}

// Lower case does not pass, so callsign_shape is given text that has already been through
// callsign().
bool ascii_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One or more groups of A-Z and 0-9 separated by single "/".
bool callsign_shape(std::string_view s) {
    if (s.empty() || s.front() == '/' || s.back() == '/') return false;
    // The first character is known not to be "/", so this start value never triggers the
    // double-slash test. "JA1ABC/1" passes, "JA1ABC//1" stops at its second slash.
    char prev = '/';
    for (char c : s) {
        if (c == '/') {
            if (prev == '/') return false;
        } else if (!ascii_upper_or_digit(c)) {
            return false;
        }
        prev = c;
    }
    return true;
}

bool in_range(char c, char lo, char hi) { return c >= lo && c <= hi; }

// Two digits for voice ("59"), three for CW and RTTY ("599"). Any other family falls through to
// the SSTV form, whose last digit ends at 5: "595" passes and "599" does not. validate() therefore
// handles the digital families before it calls this.
bool analog_report(std::string_view family, std::string_view r) {
    if (family == "SSB" || family == "FM" || family == "AM") {
        return r.size() == 2 && in_range(r[0], '1', '5') && in_range(r[1], '1', '9');
    }
    if (family == "CW" || family == "RTTY") {
        return r.size() == 3 && in_range(r[0], '1', '5') && in_range(r[1], '1', '9') &&
               in_range(r[2], '1', '9');
    }
    // SSTV
    return r.size() == 3 && in_range(r[0], '1', '5') && in_range(r[1], '1', '9') && in_range(r[2], '1', '5');
}

// Exactly a sign and two digits: "-05" passes, "-5" and "05" do not.
bool digital_report(std::string_view r) {
    return r.size() == 3 && (r[0] == '+' || r[0] == '-') && in_range(r[1], '0', '9') &&
           in_range(r[2], '0', '9');
}

// Rewrites three spellings of zero before digital_report sees them; other text, empty text
// included, is left as it is.
void zero_report(std::string& r) {
    if (r == "00" || r == "0" || r == "-00") r = "+00";
}

void validate_date_time(QSO& q) {
    try {
        q.date = date_text(q.date);
    } catch (const std::invalid_argument& e) {
        fail(DATE, e.what());
    }
    try {
        q.time = time_text(q.time);
    } catch (const std::invalid_argument& e) {
        fail(TIME, e.what());
    }
}

void require_band_mode(const QSO& q) {
    if (q.band.empty()) fail(BAND, "BANDを入力してください。");
    if (q.mode.empty()) fail(MODE, "MODEを入力してください。");
}

// Called after normalisation, so it judges the text that would be written. Fields are tried in
// column order and the first bad one is reported; encoding comes before the character test, which
// has to decode the text.
void require_storable(const QSO& q) {
    for (std::size_t i = 0; i < QSO_FIELD_COUNT; ++i) {
        const auto f = static_cast<Field>(i);
        require_utf8(q, f);
        if (holds_forbidden(q[f])) {
            fail(f, std::string(FIELD_LABELS[f]) + "内に |、改行、タブは使用できません。");
        }
    }
}

// The free-radio rules: a free-form call of hiragana and A-Z/0-9, no report rule, and the QTHs and
// remarks as typed.
void validate_free_radio(QSO& q) {
    validate_date_time(q);
    try {
        q.call = validate_free_call(q.call, "相手コールサイン");
    } catch (const std::invalid_argument& e) {
        fail(CALL, e.what());
    }
    // These fields are normalised below, so their bytes are checked first. The QTHs and remarks
    // are not rewritten and get their encoding check in require_storable.
    for (Field f : {BAND, MODE, SENT, RECEIVED, CODE}) require_utf8(q, f);
    q.band = machine_text(q.band);
    q.sent = machine_text(q.sent);
    q.received = machine_text(q.received);
    q.mode = machine_text(q.mode, true);
    q.code = jccjcg_code(q.code);
    require_band_mode(q);
    require_storable(q);
}

}  // namespace

std::string& QSO::operator[](std::size_t i) {
    // The const overload holds the only index mapping. Casting const away is valid because this
    // overload runs on a non-const record.
    return const_cast<std::string&>(static_cast<const QSO&>(*this)[i]);
}

const std::string& QSO::operator[](std::size_t i) const {
    switch (i) {
        case DATE:
            return date;
        case TIME:
            return time;
        case BAND:
            return band;
        case MODE:
            return mode;
        case CALL:
            return call;
        case SENT:
            return sent;
        case RECEIVED:
            return received;
        case HIS_QTH:
            return his_qth;
        case MY_QTH:
            return my_qth;
        case REMARKS:
            return remarks;
        case CODE:
            return code;
        default:
            throw std::out_of_range("QSO field index out of range");
    }
}

bool QSO::operator==(const QSO& other) const {
    for (std::size_t i = 0; i < QSO_FIELD_COUNT; ++i) {
        if ((*this)[i] != other[i]) return false;
    }
    return true;
}

void QSO::validate(bool allow_nonstandard_rst) {
    if (rules == RecordRules::free_radio) {
        validate_free_radio(*this);
        return;
    }
    validate_date_time(*this);

    // The encoding is checked before the normalising calls read these fields, so bad bytes are
    // reported under the field's own label.
    for (Field f : {CALL, BAND, MODE, SENT, RECEIVED, CODE}) require_utf8(*this, f);
    call = callsign(call);
    band = machine_text(band);
    mode = machine_text(mode, true);
    sent = machine_text(sent);
    received = machine_text(received);
    code = jccjcg_code(code);

    if (!callsign_shape(call)) fail(CALL, "相手コールサインを入力してください。");
    require_band_mode(*this);
    require_storable(*this);

    // A contact with no reports at all is accepted. With only one filled in, a known family still
    // fails on the empty one unless nonstandard reports are allowed.
    if (sent.empty() && received.empty()) return;
    if (allow_nonstandard_rst) return;
    const auto family = mode_family(mode);
    // A mode of no known family has no report form to check against.
    if (!family) return;

    // zero_report writes to the record itself, so a report entered as "0" is stored as "+00".
    if (*family == "FT8" || *family == "FT4" || *family == "FT2" || *family == "FREEDV") {
        zero_report(sent);
        zero_report(received);
        if (!digital_report(sent))
            fail(SENT, "送信RST: デジタルレポートは +00 や -12 の形式で入力してください。");
        if (!digital_report(received)) {
            fail(RECEIVED, "受信RST: デジタルレポートは +00 や -12 の形式で入力してください。");
        }
        return;
    }
    if (!analog_report(*family, sent)) fail(SENT, "送信RST: Modeに合うレポートを入力してください。");
    if (!analog_report(*family, received)) fail(RECEIVED, "受信RST: Modeに合うレポートを入力してください。");
}

std::string QSO::to_kv(bool allow_nonstandard_rst) {
    // Comes first because it changes the fields: the line holds the normalised values, and a
    // broken rule throws before any text is made.
    validate(allow_nonstandard_rst);
    std::string line;
    std::size_t size = 32;
    for (std::size_t i = 0; i < QSO_FIELD_COUNT; ++i) size += (*this)[i].size();
    line.reserve(size);
    for (std::size_t i = 0; i < QSO_FIELD_COUNT; ++i) {
        if (i > 0) line += " | ";
        line += (*this)[i];
        // The zone mark exists only in the line, as in "12:34 JST"; the time field stays without
        // it.
        if (i == TIME) line += " JST";
    }
    line += " \\\\";
    return line;
}

// The received forms qsl_marks reads are the QSL flags.
static_assert(std::is_permutation(QSL_FLAGS.begin(), QSL_FLAGS.end(), qsl_marks::METHODS.begin(),
                                  qsl_marks::METHODS.end()));

bool QSO::confirmed() const {
    // Markers in later sections ("<<RMKS2>>" onwards) never count: RMKS1 only.
    return qsl_marks::has_received(remarks);
}

DateTime to_jst(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // floor rounds towards the earlier microsecond, also for times before the epoch, where a plain
    // cast would round towards it.
    const auto us = floor<microseconds>(t.time_since_epoch());
    // The offset is added to the UTC count, so 15:00 UTC becomes 00:00 of the next day.
    return DateTime{local_time<microseconds>{us + JST_OFFSET}, JST_OFFSET};
}

DateTime now_jst() { return to_jst(std::chrono::system_clock::now()); }

std::string validate_station(std::string_view call, std::string_view suffix) {
    // Bytes that are not UTF-8 are no callsign; checked first so the user sees the callsign message.
    if (!text::valid_utf8(call))
        throw std::invalid_argument("自局コールサインを英数字と / で入力してください。");
    std::string normalized = callsign(call);
    if (!callsign_shape(normalized))
        throw std::invalid_argument("自局コールサインを英数字と / で入力してください。");

    // "/" is allowed in the callsign but not in the suffix, which goes into a file name.
    static constexpr std::string_view RESERVED = "<>:\"/\\|?*";
    bool usable = text::valid_utf8(suffix);
    for (char c : suffix) {
        // The cast matters: where char is signed, the bytes of Japanese text are negative and
        // would count as control characters.
        if (RESERVED.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
            usable = false;
    }
    // Windows drops a blank or dot at the end of a file name. An empty suffix is allowed.
    if (!suffix.empty() && (suffix.back() == ' ' || suffix.back() == '.')) usable = false;
    if (!usable) throw std::invalid_argument("ログ付与文字にファイル名として使えない文字があります。");
    return normalized;
}

std::optional<std::string_view> mode_family(std::string_view mode) {
    // Searched in this order as substrings, so the first listed name wins when a mode holds two,
    // and "VARA FM 9600" gives FM. The result points into this static array, not into the local
    // upper-case copy, and so stays valid.
    static constexpr std::array<std::string_view, 10> FAMILIES = {"FREEDV", "FT8", "FT4", "FT2", "RTTY",
                                                                  "SSTV",   "SSB", "CW",  "FM",  "AM"};
    const std::string upper = text::to_upper(mode);
    for (std::string_view f : FAMILIES) {
        if (upper.find(f) != std::string::npos) return f;
    }
    return std::nullopt;
}

std::optional<std::string_view> default_rst(std::string_view mode) {
    const auto family = mode_family(mode);
    if (!family) return std::nullopt;
    if (*family == "SSB" || *family == "FM" || *family == "AM") return "59";
    if (*family == "CW" || *family == "RTTY") return "599";
    if (*family == "SSTV") return "595";
    if (*family == "FREEDV") return "+00";
    // Left for FT8, FT4 and FT2. Each default here has the form validate() accepts for its family.
    return "-01";
}

std::string preserve_grid(std::string_view old, std::string_view replacement) {
    // Letters of either case: A-R for the field, A-X for the subsquare.
    auto letter = [&](std::size_t i, char hi) {
        if (i >= old.size()) return false;
        const char c = old[i];
        // Case is folded for the comparison only; the locator is copied as written.
        const char up = in_range(c, 'a', 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        return in_range(up, 'A', hi);
    };
    auto digit = [&](std::size_t i) { return i < old.size() && in_range(old[i], '0', '9'); };
    auto ends_here = [&](std::size_t n) {
        if (n == old.size()) return true;
        std::size_t pos = n;
        return text::is_space(text::next_code_point(old, pos));
    };

    if (!(letter(0, 'R') && letter(1, 'R') && digit(2) && digit(3))) return std::string(replacement);
    // Grows from 4 to 6 to 8 characters, and only by complete pairs. "PM95vr Tokyo" gives 6 and
    // keeps "PM95vr"; "PM95v" stays at 4, is followed by a letter and is not kept.
    std::size_t n = 4;
    if (letter(4, 'X') && letter(5, 'X')) {
        n = 6;
        if (digit(6) && digit(7)) n = 8;
    }
    // The longest locator must end at white space or the end; a shorter one would end at a letter or
    // digit of the longer form, so it cannot qualify either.
    if (!ends_here(n)) return std::string(replacement);
    std::string out(old.substr(0, n));
    out += ' ';
    out += replacement;
    return out;
}

}  // namespace kavlo::store::logfile
