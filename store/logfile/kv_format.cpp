#include "store/logfile/kv_format.h"

#include <array>
#include <cstring>
#include <limits>

#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/text.h"

namespace kavlo::store::logfile {
using namespace kit;
namespace {

constexpr std::string_view HEADER_PREFIX = "DATE | TIME |";
constexpr std::string_view HEADER_REASON = "見出し行（交信には数えません）";
constexpr std::string_view SEPARATOR_REASON = "年・運用の区切り。自局の自動振り分けは行いません。";
constexpr std::string_view NO_TERMINATOR_REASON = "行末のバックスラッシュ2文字がありません。";
constexpr std::string_view PIECE_COUNT_REASON = "項目あります（10または11項目が必要）。";
constexpr std::string_view DATE_FORM_REASON = "DATEはYYYY-MM-DD形式が必要です。";
constexpr std::string_view TIME_FORM_REASON = "TIMEはhh:mm JST形式が必要です。";
constexpr std::string_view TAB_NUL_REASON = "項目内にタブまたはNULがあります。";
constexpr std::string_view EMPTY_KEY_REASON = "BAND、MODE、相手コールが空欄です。";

// Bytes that can start a line boundary: LF, VT, FF, CR, FS, GS, RS, and the lead bytes of U+0085
// (C2 85) and U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> make_boundary_lead() {
    std::array<bool, 256> t{};
    for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> BOUNDARY_LEAD = make_boundary_lead();

// Length of the line boundary that starts at s[i], or 0.
std::size_t boundary_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case 0x0D:
            return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        case 0x0A: case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
            return 1;
        case 0xC2:
            return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
        case 0xE2:
            return (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                     static_cast<unsigned char>(s[i + 2]) == 0xA9))
                       ? 3
                       : 0;
        default:
            return 0;
    }
}

std::string first_newline(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? "\r\n" : "\r";
        if (s[i] == '\n') return "\n";
    }
    return "\r\n";
}

using dates::is_digits;
using dates::number;

// "--2026" optionally followed by white space and any text.
bool is_separator(std::string_view w) {
    std::size_t dashes = 0;
    while (dashes < w.size() && w[dashes] == '-') ++dashes;
    if (dashes < 2 || w.size() < dashes + 4 || !is_digits(w, dashes, 4)) return false;
    std::size_t rest = dashes + 4;
    if (rest == w.size()) return true;
    std::size_t pos = rest;
    return text::is_space(text::next_code_point(w, pos));
}

// The reason for a date or time that does not exist, or empty when both exist.
std::string impossible_reason(std::string_view date, std::string_view time) {
    const int y = number(date, 0, 4), mo = number(date, 5, 2), d = number(date, 8, 2);
    const int h = number(time, 0, 2), mi = number(time, 3, 2);
    if (!dates::is_real_date(y, mo, d)) {
        return "DATEの" + std::string(date) + "は実在しない日付です。";
    }
    if (h > 23 || mi > 59) return "TIMEの" + std::string(time) + "は実在しない時刻です。";
    return {};
}

// True when the bytes hold a control character below U+001F or a lead byte of U+0085, U+2028 or
// U+2029 (C2, E2): eight bytes at a time, as nearly every line holds none.
bool has_special_byte(const char* p, std::size_t n) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + k, 8);
        // Bytes below 0x1F: (x - 0x1F..) borrows into the high bit only for those (x < 0x80 part).
        const bool below = ((x - ONES * 0x1F) & ~x & HIGHS) != 0;
        if (below || has_zero(x ^ (ONES * 0xC2)) || has_zero(x ^ (ONES * 0xE2))) return true;
    }
    for (; k < n; ++k) {
        const auto c = static_cast<unsigned char>(p[k]);
        if (c < 0x1F || c == 0xC2 || c == 0xE2) return true;
    }
    return false;
}

// Trims ASCII blanks inline and leaves the rarer white space to the text kit.
inline std::string_view trim_piece(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty()) return s;
    const auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
    if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return s;
    return text::trim(s);
}

bool has_tab_or_nul(std::string_view s) {
    return s.find('\t') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

// ---- Log ----------------------------------------------------------------------------------------

Log::Log() : d_(std::make_shared<const Data>()) {}

Log::Log(const std::vector<ParsedLine>& lines, std::vector<Issue> issues, std::vector<Issue> notices,
         bool bom, std::string newline)
{
    auto data = std::make_shared<Data>();
    data->issues_ = std::move(issues);
    data->notices_ = std::move(notices);
    data->bom_ = bom;
    data->newline_ = std::move(newline);
    std::string& text_ = data->text_;
    std::vector<LineEntry>& lines_ = data->lines_;
    std::vector<Span>& fields_ = data->fields_;
    auto put = [&text_](std::string_view s) {
        if (text_.size() + s.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw InvalidLog("ログファイルが大きすぎます。");
        }
        const Span span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.size())};
        text_.append(s);
        return span;
    };
    lines_.reserve(lines.size());
    for (const ParsedLine& line : lines) {
        const Span raw = put(line.raw);
        std::uint8_t ending = 0;
        if (!line.raw.empty()) {
            // Find the line's own ending: the last boundary that closes it.
            std::string_view r = line.raw;
            for (std::size_t i = 0; i < r.size(); ++i) {
                if (!BOUNDARY_LEAD[static_cast<unsigned char>(r[i])]) continue;
                const std::size_t n = boundary_at(r, i);
                if (n && i + n == r.size()) {
                    ending = static_cast<std::uint8_t>(n);
                    break;
                }
            }
        }
        LineEntry entry{raw.offset, raw.length, ending, -1};
        if (line.qso) {
            entry.record = static_cast<std::int32_t>(fields_.size() / QSO_FIELD_COUNT);
            for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
                const Span s = put((*line.qso)[f]);
                fields_.push_back({s.offset, s.length});
            }
        }
        lines_.push_back(entry);
    }
    d_ = std::move(data);
}

std::string_view Log::raw(std::size_t index) const {
    const LineEntry& e = d_->lines_[index];
    return std::string_view(d_->text_).substr(e.offset, e.length);
}

std::string_view Log::ending(std::size_t index) const {
    const LineEntry& e = d_->lines_[index];
    return std::string_view(d_->text_).substr(e.offset + e.length - e.ending, e.ending);
}

std::string_view Log::field(std::size_t index, std::size_t f) const {
    const Span& s = d_->fields_[static_cast<std::size_t>(d_->lines_[index].record) * QSO_FIELD_COUNT + f];
    return std::string_view(d_->text_).substr(s.offset, s.length);
}

QSO Log::qso(std::size_t index) const {
    QSO q;
    for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) q[f] = std::string(field(index, f));
    return q;
}

ParsedLine Log::line(std::size_t index) const {
    ParsedLine p{std::string(raw(index)), std::nullopt};
    if (has_qso(index)) p.qso = qso(index);
    return p;
}

std::vector<std::pair<int, QSO>> Log::records() const {
    std::vector<std::pair<int, QSO>> out;
    out.reserve(record_count());
    for (std::size_t i = 0; i < d_->lines_.size(); ++i) {
        if (has_qso(i)) out.emplace_back(static_cast<int>(i + 1), qso(i));
    }
    return out;
}

std::vector<std::size_t> Log::record_indexes() const {
    std::vector<std::size_t> out;
    out.reserve(record_count());
    for (std::size_t i = 0; i < d_->lines_.size(); ++i) {
        if (has_qso(i)) out.push_back(i);
    }
    return out;
}

std::size_t Log::memory_bytes() const {
    std::size_t n = sizeof(Log) + d_->text_.capacity() + d_->lines_.capacity() * sizeof(LineEntry) +
                    d_->fields_.capacity() * sizeof(Span);
    for (const auto* list : {&d_->issues_, &d_->notices_}) {
        n += list->capacity() * sizeof(Issue);
        for (const Issue& i : *list) n += i.reason.capacity() + i.raw.capacity();
    }
    return n;
}

// ---- parse --------------------------------------------------------------------------------------

Log parse(std::string data) {
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw InvalidLog("ログファイルが大きすぎます。");
    }
    auto parsed = std::make_shared<Log::Data>();
    Log::Data& log = *parsed;
    std::size_t start = 0;
    if (std::string_view(data).starts_with(UTF8_BOM)) {
        log.bom_ = true;
        start = UTF8_BOM.size();
    }
    const std::string_view body = std::string_view(data).substr(start);
    if (!text::valid_utf8(body)) throw InvalidLog(std::string(NOT_UTF8_MESSAGE));
    log.newline_ = first_newline(body);
    log.text_ = std::move(data);
    const std::string_view all = log.text_;

    // Reserving for the LF count avoids regrowth on the hot path (CR-only files simply grow).
    std::size_t line_feeds = 0;
    for (const char* p = body.data(), *end = p + body.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
        ++line_feeds;
    }
    log.lines_.reserve(line_feeds + 1);
    log.fields_.reserve((line_feeds + 1) * QSO_FIELD_COUNT);

    std::size_t pos = start;
    int number_of_line = 0;
    std::array<std::string_view, 12> pieces;
    while (pos < all.size()) {
        // Cut one line with its ending. Fast path: the text up to the next LF holds no other boundary
        // and no control character (a CR right before the LF aside).
        std::size_t i = pos, ending = 0;
        bool plain = false;
        {
            const void* lf = std::memchr(all.data() + pos, '\n', all.size() - pos);
            const std::size_t nl = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - all.data())
                                      : all.size();
            std::size_t scan_end = nl;
            if (lf && scan_end > pos && all[scan_end - 1] == '\r') --scan_end;
            if (!has_special_byte(all.data() + pos, scan_end - pos)) {
                plain = true;
                i = scan_end;
                ending = nl - scan_end + (lf ? 1 : 0);
            }
        }
        if (!plain) {
            for (; i < all.size(); ++i) {
                if (BOUNDARY_LEAD[static_cast<unsigned char>(all[i])] && (ending = boundary_at(all, i))) break;
            }
        }
        const std::size_t line_end = i + ending;  // i == size() when the last line has no ending
        ++number_of_line;
        Log::LineEntry entry{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(line_end - pos),
                             static_cast<std::uint8_t>(ending), -1};
        std::string_view working = all.substr(pos, line_end - pos);
        pos = line_end;
        while (!working.empty() && (working.back() == '\r' || working.back() == '\n')) {
            working.remove_suffix(1);
        }
        working = trim_piece(working);

        auto issue = [&](std::string reason) {
            log.issues_.push_back(Issue{number_of_line, std::move(reason), std::string(working)});
        };

        if (working.empty()) {
            log.lines_.push_back(entry);
            continue;
        }
        if (working.starts_with(HEADER_PREFIX)) {
            log.notices_.push_back(Issue{number_of_line, std::string(HEADER_REASON), std::string(working)});
            log.lines_.push_back(entry);
            continue;
        }
        if (working[0] == '-' && is_separator(working)) {
            log.notices_.push_back(Issue{number_of_line, std::string(SEPARATOR_REASON), std::string(working)});
            log.lines_.push_back(entry);
            continue;
        }
        log.lines_.push_back(entry);
        if (!working.ends_with(TERMINATOR)) {
            issue(std::string(NO_TERMINATOR_REASON));
            continue;
        }
        const std::string_view content =
            text::trim_right(working.substr(0, working.size() - TERMINATOR.size()));
        // A line of the fast path holds no TAB or NUL at all; pieces are trimmed, so a TAB that only pads
        // a piece is checked again per piece below.
        const bool tab_or_nul = !plain && (content.find('\t') != std::string_view::npos ||
                                           content.find('\0') != std::string_view::npos);
        std::size_t count = 0;
        for (std::size_t from = 0;;) {
            const void* bar = std::memchr(content.data() + from, '|', content.size() - from);
            const std::size_t to = bar ? static_cast<std::size_t>(static_cast<const char*>(bar) - content.data())
                                       : content.size();
            if (count < pieces.size()) pieces[count] = trim_piece(content.substr(from, to - from));
            ++count;
            if (!bar) break;
            from = to + 1;
        }
        if (count != 10 && count != 11) {
            issue(std::to_string(count) + std::string(PIECE_COUNT_REASON));
            continue;
        }
        if (count == 10) pieces[10] = std::string_view();
        const std::string_view date = pieces[0];
        if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !is_digits(date, 0, 4) ||
            !is_digits(date, 5, 2) || !is_digits(date, 8, 2)) {
            issue(std::string(DATE_FORM_REASON));
            continue;
        }
        std::string_view time = pieces[1];
        if (time.size() != 9 || time[2] != ':' || !is_digits(time, 0, 2) || !is_digits(time, 3, 2) ||
            time.substr(5) != " JST") {
            issue(std::string(TIME_FORM_REASON));
            continue;
        }
        time = time.substr(0, 5);
        pieces[1] = time;
        if (std::string reason = impossible_reason(date, time); !reason.empty()) {
            issue(std::move(reason));
            continue;
        }
        bool bad_char = false;
        for (std::size_t f = 0; tab_or_nul && f < QSO_FIELD_COUNT; ++f) bad_char = bad_char || has_tab_or_nul(pieces[f]);
        if (bad_char) {
            issue(std::string(TAB_NUL_REASON));
            continue;
        }
        if (pieces[2].empty() || pieces[3].empty() || pieces[4].empty()) {
            issue(std::string(EMPTY_KEY_REASON));
            continue;
        }
        log.lines_.back().record = static_cast<std::int32_t>(log.fields_.size() / QSO_FIELD_COUNT);
        for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
            const std::string_view p = pieces[f];
            const auto offset = p.empty() ? 0 : static_cast<std::uint32_t>(p.data() - all.data());
            log.fields_.push_back({offset, static_cast<std::uint32_t>(p.size())});
        }
    }
    Log result;
    result.d_ = std::move(parsed);
    return result;
}

// ---- writing ------------------------------------------------------------------------------------

std::string serialize_qso(QSO& qso, bool allow_nonstandard_rst) { return qso.to_kv(allow_nonstandard_rst); }

std::string appended_bytes(const std::optional<std::string>& existing, std::string_view newline,
                           std::string_view line) {
    if (!existing) {
        std::string out;
        out.reserve(UTF8_BOM.size() + line.size() + 2);
        out.append(UTF8_BOM).append(line).append("\r\n");
        return out;
    }
    const std::string& old = *existing;
    std::string out;
    out.reserve(old.size() + line.size() + 2 * newline.size());
    out.append(old);
    if (!old.empty() && old.back() != '\r' && old.back() != '\n' && std::string_view(old) != UTF8_BOM) {
        out.append(newline);
    }
    out.append(line).append(newline);
    return out;
}

std::string rewritten_bytes(const Log& log, const std::map<int, std::optional<std::string>>& changes) {
    std::string out;
    if (log.bom()) out.append(UTF8_BOM);
    for (std::size_t i = 0; i < log.line_count(); ++i) {
        const auto change = changes.find(static_cast<int>(i + 1));
        if (change == changes.end()) {
            out.append(log.raw(i));
        } else if (change->second) {
            out.append(*change->second).append(log.ending(i));
        }
    }
    return out;
}

}  // namespace kavlo::store::logfile
