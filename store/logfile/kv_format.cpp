#include "store/logfile/kv_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "platform/files.h"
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
constexpr std::string_view FIELD_COUNT_REASON = "項目あります（10または11項目が必要）。";
constexpr std::string_view DATE_FORM_REASON = "DATEはYYYY-MM-DD形式が必要です。";
constexpr std::string_view TIME_FORM_REASON = "TIMEはhh:mm JST形式が必要です。";
constexpr std::string_view TAB_NUL_REASON = "項目内にタブまたはNULがあります。";
constexpr std::string_view EMPTY_KEY_REASON = "BAND、MODE、相手コールが空欄です。";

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

// The bars of a line as the scan that cuts it finds them: the positions of the first twelve (more
// make the line an issue anyway) and how many there are.
struct Bars {
    std::array<std::size_t, 12> at;
    std::size_t count = 0;
    void add(std::size_t position) {
        if (count < at.size()) at[count] = position;
        ++count;
    }
};

// The bytes a line scan stops at: a control character below U+001F (LF, CR and the rarer line
// boundaries among them) or a lead byte of U+0085, U+2028 or U+2029 (C2, E2). Nearly every line holds
// none but its ending. The text is looked at in blocks of 64 bytes, each summed up once in two bit
// masks (bit k for byte k of the block): its bars and its stopping bytes.
class LineScanner {
  public:
    explicit LineScanner(std::string_view text) : p_(text.data()), size_(text.size()) {}

    // The first stopping byte at or after `from` (the text's size when there is none); the bars
    // before it are added to `bars`.
    std::size_t first_special(std::size_t from, Bars& bars) {
        std::size_t block = from & ~std::size_t{63};
        std::uint64_t wanted = ~std::uint64_t{0} << (from - block);
        for (; block < size_; block += 64, wanted = ~std::uint64_t{0}) {
            if (block != block_) load(block);
            std::uint64_t bar_bits = bars_ & wanted;
            const std::uint64_t stops = special_ & wanted;
            if (stops != 0) bar_bits &= (stops & (0 - stops)) - 1;  // the bars before the first stop
            for (; bar_bits != 0; bar_bits &= bar_bits - 1)
                bars.add(block + static_cast<std::size_t>(std::countr_zero(bar_bits)));
            if (stops != 0) return block + static_cast<std::size_t>(std::countr_zero(stops));
        }
        return size_;
    }

  private:
    void load(std::size_t block) {
        block_ = block;
        if (block + 64 <= size_) {
            masks(p_ + block);
            return;
        }
        // The last, short block, padded with blanks (neither bars nor stops).
        char padded[64];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, p_ + block, size_ - block);
        masks(padded);
    }

    void masks(const char* at) {
#if defined(__SSE2__) || defined(_M_X64)
        const __m128i bar = _mm_set1_epi8('|'), c2 = _mm_set1_epi8(static_cast<char>(0xC2)),
                      e2 = _mm_set1_epi8(static_cast<char>(0xE2)), below = _mm_set1_epi8(0x1E);
        std::uint64_t bars = 0, stops = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k));
            // x <= 0x1E, unsigned: the minimum of the two is x itself.
            const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x),
                                              _mm_or_si128(_mm_cmpeq_epi8(x, c2), _mm_cmpeq_epi8(x, e2)));
            bars |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, bar)))}
                    << (16 * k);
            stops |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(stop))} << (16 * k);
        }
        bars_ = bars;
        special_ = stops;
#else
        bars_ = special_ = 0;
        for (int k = 0; k < 64; ++k) {
            const auto c = static_cast<unsigned char>(at[k]);
            if (c == '|') bars_ |= std::uint64_t{1} << k;
            if (c < 0x1F || c == 0xC2 || c == 0xE2) special_ |= std::uint64_t{1} << k;
        }
#endif
    }

    const char* p_;
    std::size_t size_;
    std::size_t block_ = std::numeric_limits<std::size_t>::max();
    std::uint64_t bars_ = 0, special_ = 0;
};

// Calls take_field(from, to) for every field of `s` between bars, in order (one more than there are bars).
// Eight bytes at a time: the bars of a record line stand at places no branch predicts.
template <class TakeField>
void for_each_bar(std::string_view s, TakeField&& take_field) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, LOW7 = 0x7F7F7F7F7F7F7F7FULL;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t from = 0, k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; k + 8 <= n; k += 8) {
            std::uint64_t x;
            std::memcpy(&x, p + k, 8);
            const std::uint64_t y = x ^ (ONES * static_cast<unsigned char>('|'));
            // The high bit of exactly every zero byte of y, that is every bar.
            std::uint64_t bars = ~(((y & LOW7) + LOW7) | y | LOW7);
            while (bars != 0) {
                const std::size_t at = k + static_cast<std::size_t>(std::countr_zero(bars)) / 8;
                take_field(from, at);
                from = at + 1;
                bars &= bars - 1;
            }
        }
    }
    for (; k < n; ++k) {
        if (p[k] != '|') continue;
        take_field(from, k);
        from = k + 1;
    }
    take_field(from, n);
}

bool date_time_exist(std::string_view date, std::string_view time) {
    const int y = number(date, 0, 4), mo = number(date, 5, 2), d = number(date, 8, 2);
    const int h = number(time, 0, 2), mi = number(time, 3, 2);
    return dates::is_real_date(y, mo, d) && h <= 23 && mi <= 59;
}

// Whether a text could begin or end with non-blank white space (U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, or an ASCII control): decided from the bytes at the
// edge, so that Japanese text goes past the text kit.
inline bool may_start_with_space(std::string_view s) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) return c <= 0x20;
    if (c == 0xC2 || c == 0xE1 || c == 0xE2) return true;
    return c == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
           static_cast<unsigned char>(s[2]) == 0x80;
}

inline bool may_end_with_space(std::string_view s) {
    const std::size_t n = s.size();
    const auto c = static_cast<unsigned char>(s[n - 1]);
    if (c < 0x80) return c <= 0x20;
    if (n >= 2 && static_cast<unsigned char>(s[n - 2]) == 0xC2) return true;
    if (n < 3) return false;
    const auto lead = static_cast<unsigned char>(s[n - 3]);
    return lead == 0xE1 || lead == 0xE2 ||
           (lead == 0xE3 && static_cast<unsigned char>(s[n - 2]) == 0x80 && c == 0x80);
}

// Trims ASCII blanks inline and leaves the rarer white space to the text kit.
inline std::string_view trim_field(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (s.empty() || (!may_start_with_space(s) && !may_end_with_space(s))) return s;
    return text::trim(s);
}

// Reserves room for `n` entries; memory newly taken for it is backed at once (the parse fills it
// from the front right away).
template <class T>
void reserve_fresh(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    platform::prefault(v.data(), n * sizeof(T));
}

// Whether the n bytes at p are all ASCII digits.
inline bool digits_at(const char* p, std::size_t n) {
    bool all = true;
    for (std::size_t k = 0; k < n; ++k) all &= static_cast<unsigned char>(p[k] - '0') < 10;
    return all;
}

bool has_tab_or_nul(std::string_view s) {
    return s.find('\t') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

// ---- Log ----------------------------------------------------------------------------------------

Log::Log() : d_(std::make_shared<const Data>()) {}

Log::Log(const std::vector<ParsedLine>& lines, std::vector<Issue> issues, std::vector<Issue> notices,
         bool bom, std::string newline) {
    Builder builder(bom, std::move(newline));
    builder.reserve(lines.size(), 0);
    for (const ParsedLine& line : lines) builder.add(line.raw, line.qso ? &*line.qso : nullptr);
    *this = builder.finish(std::move(issues), std::move(notices));
}

Log::Builder::Builder(bool bom, std::string newline) : data_(std::make_shared<Data>()) {
    data_->bom_ = bom;
    data_->newline_ = std::move(newline);
}

void Log::Builder::reserve(std::size_t lines, std::size_t bytes) {
    data_->lines_.reserve(data_->lines_.size() + lines);
    data_->fields_.reserve(data_->fields_.size() + lines * QSO_FIELD_COUNT);
    text_.reserve(text_.size() + bytes);
}

void Log::Builder::add(std::string_view raw_text, const QSO* qso) {
    auto put = [this](std::string_view s) {
        if (text_.size() + s.size() > std::numeric_limits<std::uint32_t>::max()) {
            throw InvalidLog("ログファイルが大きすぎます。");
        }
        const WideSpan span{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(s.size())};
        text_.append(s);
        return span;
    };
    const WideSpan raw = put(raw_text);
    std::uint8_t ending = 0;
    // Find the line's own ending: the last boundary that closes it.
    for (std::size_t i = 0; i < raw_text.size(); ++i) {
        if (!text::may_begin_line_boundary(raw_text[i])) continue;
        const std::size_t n = text::line_boundary_at(raw_text, i);
        if (n && i + n == raw_text.size()) {
            ending = static_cast<std::uint8_t>(n);
            break;
        }
    }
    LineEntry entry{raw.offset, raw.length, -1, ending};
    std::array<WideSpan, QSO_FIELD_COUNT> spans;
    if (qso) {
        for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) spans[f] = put((*qso)[f]);
    }
    data_->lines_.push_back(entry);
    if (qso) add_record(*data_, data_->lines_.back(), spans);
}

void Log::add_record(Data& log, LineEntry& entry, const std::array<WideSpan, QSO_FIELD_COUNT>& spans) {
    entry.record = static_cast<std::int32_t>(log.fields_.size() / QSO_FIELD_COUNT);
    std::array<Span, QSO_FIELD_COUNT> near{};
    bool wide = false;
    for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
        // An empty field may stand anywhere; it is read as empty from the line's start.
        if (spans[f].length == 0) continue;
        const std::uint64_t from = spans[f].offset - std::uint64_t{entry.offset};
        if (spans[f].offset < entry.offset || from + spans[f].length > 0xFFFF) {
            wide = true;
            break;
        }
        near[f] = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(spans[f].length)};
    }
    log.fields_.insert(log.fields_.end(), near.begin(), near.end());
    if (wide) {
        entry.wide = true;
        log.wide_.push_back(WideFields{entry.record, spans});
    }
}

std::string_view Log::wide_field(std::int32_t record, std::size_t f) const {
    const auto it = std::lower_bound(d_->wide_.begin(), d_->wide_.end(), record,
                                     [](const WideFields& w, std::int32_t r) { return w.record < r; });
    const WideSpan& s = it->spans[f];
    return d_->text_.substr(s.offset, s.length);
}

Log Log::Builder::finish(std::vector<Issue> issues, std::vector<Issue> notices) {
    std::shared_ptr<Data> data = std::move(data_);
    data->issues_ = std::move(issues);
    data->notices_ = std::move(notices);
    auto owner = std::make_shared<const std::string>(std::move(text_));
    data->text_ = *owner;
    data->owner_ = std::move(owner);
    Log log;
    log.d_ = std::move(data);
    return log;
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
    std::size_t n = sizeof(Log) + (d_->owner_ ? d_->owner_->capacity() : 0) +
                    d_->lines_.capacity() * sizeof(LineEntry) + d_->fields_.capacity() * sizeof(Span) +
                    d_->wide_.capacity() * sizeof(WideFields);
    for (const auto* list : {&d_->issues_, &d_->notices_}) {
        n += list->capacity() * sizeof(Issue);
        for (const Issue& i : *list) n += i.reason.capacity() + i.raw.capacity();
    }
    return n;
}

// ---- parse --------------------------------------------------------------------------------------

Log parse(std::string data) { return parse(std::make_shared<const std::string>(std::move(data))); }

Log parse(std::shared_ptr<const std::string> owner) {
    auto parsed = std::make_shared<Log::Data>();
    Log::parse_into(*parsed, std::move(owner));
    Log result;
    result.d_ = std::move(parsed);
    return result;
}

void Parser::release() {
    if (last_ && last_.use_count() == 1) {
        last_->owner_.reset();
        last_->text_ = {};
    }
}

Log Parser::parse(std::shared_ptr<const std::string> data) {
    if (last_ && last_.use_count() == 1) {
        // Nobody holds the last parse any more: start afresh in its memory.
        release();
        last_->lines_.clear();
        last_->fields_.clear();
        last_->wide_.clear();
        last_->issues_.clear();
        last_->notices_.clear();
        last_->bom_ = false;
    } else {
        last_ = std::make_shared<Log::Data>();
    }
    try {
        Log::parse_into(*last_, std::move(data));
    } catch (...) {
        last_.reset();
        throw;
    }
    Log result;
    result.d_ = last_;
    return result;
}

void Log::parse_into(Data& log, std::shared_ptr<const std::string> owner) {
    const std::string& data = *owner;
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw InvalidLog("ログファイルが大きすぎます。");
    }
    std::size_t start = 0;
    if (std::string_view(data).starts_with(UTF8_BOM)) {
        log.bom_ = true;
        start = UTF8_BOM.size();
    }
    const std::string_view body = std::string_view(data).substr(start);
    if (!text::valid_utf8(body)) throw InvalidLog(std::string(NOT_UTF8_MESSAGE));
    log.newline_ = first_newline(body);
    log.text_ = data;
    log.owner_ = std::move(owner);

    // Reserving for the line count avoids regrowth on the hot path.
    std::size_t line_feeds = 0;
    for (const char *p = body.data(), *end = p + body.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;
         ++p) {
        ++line_feeds;
    }
    if (line_feeds == 0) line_feeds = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\r'));
    reserve_fresh(log.lines_, line_feeds + 1);
    reserve_fresh(log.fields_, (line_feeds + 1) * QSO_FIELD_COUNT);
    parse_lines(log, start, 0);
}

Log parse_appended(const Log& base, std::shared_ptr<const std::string> owner) {
    const Log::Data& old = *base.d_;
    const std::string& data = *owner;
    // Lines are cut and read one by one, each on its own bytes: the lines before the old last one
    // read the same in the longer text. The old last line is read again, as it may have lacked its
    // ending. Anything else (a log built from parts, other bytes) is parsed whole.
    if (old.lines_.empty() || !old.owner_ || data.size() <= old.text_.size() ||
        data.size() > std::numeric_limits<std::uint32_t>::max() ||
        std::string_view(data).substr(0, old.text_.size()) != old.text_) {
        return parse(std::move(owner));
    }
    const std::size_t from = old.lines_.back().offset;
    if (!text::valid_utf8(std::string_view(data).substr(from)))
        throw InvalidLog(std::string(NOT_UTF8_MESSAGE));
    auto log = std::make_shared<Log::Data>();
    log->bom_ = old.bom_;
    log->newline_ = first_newline(std::string_view(data).substr(old.bom_ ? UTF8_BOM.size() : 0));
    log->text_ = data;
    log->owner_ = std::move(owner);
    const int kept = static_cast<int>(old.lines_.size()) - 1;
    log->lines_.reserve(old.lines_.size() + 2);
    log->lines_.assign(old.lines_.begin(), old.lines_.end() - 1);
    std::size_t kept_fields = old.fields_.size();
    if (old.lines_.back().record >= 0)
        kept_fields = static_cast<std::size_t>(old.lines_.back().record) * QSO_FIELD_COUNT;
    log->fields_.reserve(kept_fields + 2 * QSO_FIELD_COUNT);
    log->fields_.assign(old.fields_.begin(), old.fields_.begin() + static_cast<std::ptrdiff_t>(kept_fields));
    for (const Log::WideFields& w : old.wide_) {
        if (static_cast<std::size_t>(w.record) * QSO_FIELD_COUNT < kept_fields) log->wide_.push_back(w);
    }
    for (const Issue& i : old.issues_) {
        if (i.line <= kept) log->issues_.push_back(i);
    }
    for (const Issue& n : old.notices_) {
        if (n.line <= kept) log->notices_.push_back(n);
    }
    Log::parse_lines(*log, from, kept);
    Log result;
    result.d_ = std::move(log);
    return result;
}

void Log::parse_lines(Data& log, std::size_t pos, int number_of_line) {
    const std::string_view all = log.text_;
    const std::size_t size = all.size();
    LineScanner scanner(all);
    std::array<std::string_view, 12> fields;
    while (pos < size) {
        // Cut one line with its ending. Fast path: the first stopping byte is the line's LF, its CR LF or
        // the end of the text; `plain` then also means no TAB or NUL.
        std::size_t i, ending = 0;
        bool plain;
        Bars bars;
        const std::size_t special = scanner.first_special(pos, bars);
        if (special == size || all[special] == '\n') {
            i = special;
            ending = special < size ? 1 : 0;
            plain = true;
        } else if (all[special] == '\r' && special + 1 < size && all[special + 1] == '\n') {
            i = special;
            ending = 2;
            plain = true;
        } else {
            // The line ends at the first boundary from the first special byte on, at the latest at the LF.
            for (i = special; i < size; ++i) {
                if (text::may_begin_line_boundary(all[i]) && (ending = text::line_boundary_at(all, i))) break;
            }
            plain = i == special;
        }
        const std::size_t line_end = i + ending;  // i == size when the last line has no ending
        ++number_of_line;
        Log::LineEntry entry{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(line_end - pos), -1,
                             static_cast<std::uint8_t>(ending)};
        std::string_view working = all.substr(pos, line_end - pos);
        pos = line_end;
        while (!working.empty() && (working.back() == '\r' || working.back() == '\n')) {
            working.remove_suffix(1);
        }
        working = trim_field(working);

        auto issue = [&](std::string reason) {
            log.issues_.push_back(Issue{number_of_line, std::move(reason), std::string(working)});
        };

        if (working.empty()) {
            log.lines_.push_back(entry);
            continue;
        }
        if (working[0] == 'D' && working.starts_with(HEADER_PREFIX)) {
            log.notices_.push_back(Issue{number_of_line, std::string(HEADER_REASON), std::string(working)});
            log.lines_.push_back(entry);
            continue;
        }
        if (working[0] == '-' && is_separator(working)) {
            log.notices_.push_back(
                Issue{number_of_line, std::string(SEPARATOR_REASON), std::string(working)});
            log.lines_.push_back(entry);
            continue;
        }
        log.lines_.push_back(entry);
        if (!working.ends_with(TERMINATOR)) {
            issue(std::string(NO_TERMINATOR_REASON));
            continue;
        }
        std::string_view content = working.substr(0, working.size() - TERMINATOR.size());
        // Blanks before the terminator inline; the rarer white space through the text kit.
        while (!content.empty() && content.back() == ' ') content.remove_suffix(1);
        if (!content.empty() && may_end_with_space(content)) content = text::trim_right(content);
        // A line of the fast path holds no TAB or NUL at all; fields are trimmed, so a TAB that only pads
        // a field is checked again per field below.
        const bool tab_or_nul = !plain && (content.find('\t') != std::string_view::npos ||
                                           content.find('\0') != std::string_view::npos);
        // The content is cut at every bar; a plain line's bars were found by the scan that cut it, and
        // no bar stands in the blanks and the backslashes around the content.
        std::size_t count = 0;
        const auto take_field = [&](std::size_t from, std::size_t to) {
            if (count < fields.size())
                fields[count] = trim_field(std::string_view(content.data() + from, to - from));
            ++count;
        };
        if (plain) {
            const std::size_t base = static_cast<std::size_t>(content.data() - all.data());
            std::size_t from = 0;
            for (std::size_t b = 0; b < bars.count; ++b) {
                if (b == bars.at.size()) {
                    count = bars.count + 1;  // only the number of fields matters now
                    break;
                }
                take_field(from, bars.at[b] - base);
                from = bars.at[b] - base + 1;
            }
            if (count <= bars.at.size()) take_field(from, content.size());
        } else {
            for_each_bar(content, take_field);
        }
        if (count != 10 && count != 11) {
            issue(std::to_string(count) + std::string(FIELD_COUNT_REASON));
            continue;
        }
        if (count == 10) fields[10] = std::string_view();
        const std::string_view date = fields[0];
        if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !digits_at(date.data(), 4) ||
            !digits_at(date.data() + 5, 2) || !digits_at(date.data() + 8, 2)) {
            issue(std::string(DATE_FORM_REASON));
            continue;
        }
        std::string_view time = fields[1];
        if (time.size() != 9 || time[2] != ':' || !digits_at(time.data(), 2) ||
            !digits_at(time.data() + 3, 2) || std::memcmp(time.data() + 5, " JST", 4) != 0) {
            issue(std::string(TIME_FORM_REASON));
            continue;
        }
        time = time.substr(0, 5);
        fields[1] = time;
        if (!date_time_exist(date, time)) {
            issue(impossible_reason(date, time));
            continue;
        }
        bool bad_char = false;
        for (std::size_t f = 0; tab_or_nul && f < QSO_FIELD_COUNT; ++f)
            bad_char = bad_char || has_tab_or_nul(fields[f]);
        if (bad_char) {
            issue(std::string(TAB_NUL_REASON));
            continue;
        }
        if (fields[2].empty() || fields[3].empty() || fields[4].empty()) {
            issue(std::string(EMPTY_KEY_REASON));
            continue;
        }
        Log::LineEntry& line = log.lines_.back();
        const char* const line_start = all.data() + line.offset;
        if (line.length > 0xFFFF) [[unlikely]] {
            std::array<Log::WideSpan, QSO_FIELD_COUNT> wide;
            for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
                const std::string_view p = fields[f];
                wide[f] = {p.empty() ? 0 : static_cast<std::uint32_t>(p.data() - all.data()),
                           static_cast<std::uint32_t>(p.size())};
            }
            Log::add_record(log, line, wide);
            continue;
        }
        // Every field lies within the line: its place from the line's start fits 16 bits.
        line.record = static_cast<std::int32_t>(log.fields_.size() / QSO_FIELD_COUNT);
        std::array<Log::Span, QSO_FIELD_COUNT> spans;
        for (std::size_t f = 0; f < QSO_FIELD_COUNT; ++f) {
            const std::string_view p = fields[f];
            spans[f] = {static_cast<std::uint16_t>(p.empty() ? 0 : p.data() - line_start),
                        static_cast<std::uint16_t>(p.size())};
        }
        log.fields_.insert(log.fields_.end(), spans.begin(), spans.end());
    }
}

// ---- writing ------------------------------------------------------------------------------------

std::string serialize_qso(QSO& qso, bool allow_nonstandard_rst) { return qso.to_kv(allow_nonstandard_rst); }

std::string appended_bytes(std::optional<std::string_view> existing, std::string_view newline,
                           std::string_view line) {
    if (!existing) {
        std::string out;
        out.reserve(UTF8_BOM.size() + line.size() + 2);
        out.append(UTF8_BOM).append(line).append("\r\n");
        return out;
    }
    const std::string_view old = *existing;
    std::string out;
    out.reserve(old.size() + line.size() + 2 * newline.size());
    out.append(old);
    if (!old.empty() && old.back() != '\r' && old.back() != '\n' && old != UTF8_BOM) {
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
