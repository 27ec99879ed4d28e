#include "interchange/adif_import.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <unordered_map>

#include "interchange/adif_paper_qsl.h"
#include "interchange/ordered_tasks.h"
#include "store/kit/dates.h"
#include "store/kit/errors.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/kit/xml.h"
#include "store/logfile/adif_modes.h"
#include "store/logfile/band_plan.h"
#include "store/logfile/record_time.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"

namespace kavlo::interchange::adif_import {
using namespace std::chrono;
using namespace store::kit;
using dates::is_digit;
using store::logfile::Issue;
using store::logfile::JstMinute;
using store::logfile::QSO;
using store::logfile::utc_to_jst;
using store::logfile::band_plan::band_of;
using store::logfile::band_plan::BandName;
using store::logfile::band_plan::BANDS;
using store::logfile::band_plan::ExactNumber;
namespace adif_modes = store::logfile::adif_modes;
namespace remarks_sections = store::logfile::remarks_sections;

// ---- records ------------------------------------------------------------------------------------

// The distinct field names of a file, interned: a repeated name within a record is found in constant
// time, so no record of any size makes a reader slow. Records of one file mostly repeat one field
// order, so the name at the same place of the previous record is tried before the table. Names keep
// their place in memory while the table lives.
class AdifNameTable {
  public:
    // The index of `name`, and true when it is new; `name` is a field of the open record.
    std::pair<std::uint32_t, bool> intern(std::string_view name) {
        std::uint32_t index = 0;
        bool fresh = false;
        if (follow_ < previous_.size() && same(views_[previous_[follow_]], name)) {
            index = previous_[follow_++];
        } else {
            // A small direct-mapped cache before the table: optional fields shift the order a little.
            std::uint32_t& cached = cache_[slot(name)];
            if (cached < views_.size() && same(views_[cached], name)) {
                index = cached;
            } else {
                auto it = index_.find(std::string(name));
                if (it == index_.end()) {
                    it = index_.emplace(std::string(name), static_cast<std::uint32_t>(names_.size())).first;
                    views_.push_back(names_.emplace_back(name));
                    fresh = true;
                }
                cached = it->second;
                index = it->second;
            }
            // Follow the previous record from this name on: a field more or less in between does not
            // lose the order.
            if (fresh) place_in_previous_.push_back(NOWHERE);
            if (place_in_previous_[index] != NOWHERE) follow_ = place_in_previous_[index] + 1;
        }
        open_.push_back(index);
        return {index, fresh};
    }
    std::string_view name(std::uint32_t index) const { return views_[index]; }
    // The open record is complete, or (the header's fields) dropped.
    void close_record() {
        for (const std::uint32_t index : previous_) place_in_previous_[index] = NOWHERE;
        previous_.swap(open_);
        open_.clear();
        for (std::size_t k = 0; k < previous_.size(); ++k)
            place_in_previous_[previous_[k]] = static_cast<std::uint32_t>(k);
        follow_ = 0;
    }
    void discard_open() {
        open_.clear();
        follow_ = 0;
    }

  private:
    // Names are short: two overlapping words compared (4 to 16 bytes) or a plain loop beat memcmp.
    static bool same(std::string_view a, std::string_view b) {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        const auto words_equal = [&](auto word) {
            decltype(word) a0, b0, a1, b1;
            std::memcpy(&a0, a.data(), sizeof word);
            std::memcpy(&b0, b.data(), sizeof word);
            std::memcpy(&a1, a.data() + n - sizeof word, sizeof word);
            std::memcpy(&b1, b.data() + n - sizeof word, sizeof word);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        };
        if (n >= 8 && n <= 16) return words_equal(std::uint64_t{});
        if (n >= 4 && n < 8) return words_equal(std::uint32_t{});
        if (n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    static std::size_t slot(std::string_view name) {
        const auto at = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(name[i]));
        };
        if (name.empty()) return 0;
        return (name.size() * 131 + at(0) * 31 + at(name.size() / 2) * 7 + at(name.size() - 1)) & 1023;
    }

    static constexpr std::uint32_t NOWHERE = std::numeric_limits<std::uint32_t>::max();
    std::deque<std::string> names_;
    std::vector<std::string_view> views_;  // of names_, which keep their place
    std::unordered_map<std::string, std::uint32_t> index_;
    std::vector<std::uint32_t> open_, previous_;
    std::vector<std::uint32_t> place_in_previous_;  // per name: its place in the previous record
    std::size_t follow_ = 0;                        // the place in the previous record to try next
    std::array<std::uint32_t, 1024> cache_ = [] {
        std::array<std::uint32_t, 1024> a;
        a.fill(std::numeric_limits<std::uint32_t>::max());
        return a;
    }();
};

// Fills a Records object.
class RecordBuilder {
  public:
    explicit RecordBuilder(Records& r) : r_(r) {}

    // The buffer the values live in.
    std::string& text() { return r_.text_; }
    // Or bytes that `owner` keeps alive.
    void share(std::string_view bytes, std::shared_ptr<const void> owner) {
        r_.view_ = bytes;
        r_.owner_ = std::move(owner);
    }
    const Records& records() const { return r_; }

    // The index of a name, made once per distinct name.
    std::uint32_t intern(std::string_view name) {
        const auto [index, fresh] = names_.intern(name);
        if (fresh) {
            r_.names_.emplace_back(name);
            seen_.push_back(0);
        }
        return index;
    }

    // Adds a field to the open record; false when the record has the name already.
    bool add(std::uint32_t name, std::uint64_t offset, std::uint64_t length) {
        const std::uint64_t mark = r_.starts_.size();  // the open record's number, from 1
        if (seen_[name] == mark) return false;
        seen_[name] = mark;
        r_.entries_.push_back(
            Records::Entry{name, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(offset)});
        return true;
    }

    // Extends the value of the last field (text arriving in pieces).
    void grow_last(std::uint64_t by) { r_.entries_.back().length += static_cast<std::uint32_t>(by); }

    std::size_t open_fields() const { return r_.entries_.size() - r_.starts_.back(); }

    // After the first records, room for the rest at the density seen so far (`done` of `total` bytes
    // read), so that the list of fields grows once instead of doubling beside its old copy.
    void estimate(std::size_t done, std::size_t total) {
        if (done == 0 || r_.entries_.capacity() > r_.entries_.size() * 2) return;
        const double per_byte = static_cast<double>(r_.entries_.size()) / static_cast<double>(done);
        r_.entries_.reserve(r_.entries_.size() +
                            static_cast<std::size_t>(per_byte * 1.05 * static_cast<double>(total - done)) +
                            64);
        r_.starts_.reserve(r_.starts_.size() +
                           static_cast<std::size_t>(static_cast<double>(r_.starts_.size()) /
                                                    static_cast<double>(done) * 1.05 *
                                                    static_cast<double>(total - done)) +
                           16);
    }

    void close_record() {
        names_.close_record();
        r_.starts_.push_back(r_.entries_.size());
    }

    // Drops the open record's fields (the header's).
    void discard_open() {
        names_.discard_open();
        r_.entries_.resize(r_.starts_.back());
        // Forget them as seen: the next record is a new one.
        for (auto& s : seen_) {
            if (s == r_.starts_.size()) s = 0;
        }
    }

  private:
    Records& r_;
    AdifNameTable names_;
    std::vector<std::uint64_t> seen_;  // per name: the record number that holds it last
};

AdifFields Records::fields(std::size_t record) const {
    AdifFields out;
    out.reserve(field_count(record));
    for (std::size_t k = 0; k < field_count(record); ++k) {
        const Field f = field(record, k);
        out.emplace_back(f.name, f.value);
    }
    return out;
}

namespace {

// A record as one JSON object of its fields in order: `field(k)` gives the k-th of `count` (any type
// with a name and a value).
template <typename FieldAt>
std::string record_json(std::size_t count, FieldAt&& field) {
    std::string out = "{";
    for (std::size_t k = 0; k < count; ++k) {
        const auto& f = field(k);
        if (k > 0) out += ", ";
        json_text::append_quoted(out, f.name);
        out += ": ";
        json_text::append_quoted(out, f.value);
    }
    out += '}';
    return out;
}

}  // namespace

std::string Records::json(std::size_t record) const {
    return record_json(field_count(record), [&](std::size_t k) { return field(record, k); });
}

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// Value lengths and the converted log are counted in 32 bits, as a parsed log is.
constexpr std::size_t MAX_TEXT = std::numeric_limits<std::uint32_t>::max();
constexpr std::string_view TOO_LARGE = "ログファイルが大きすぎます。";
// A reader that goes on to the text's end.
constexpr std::size_t NO_STOP = std::numeric_limits<std::size_t>::max();

[[noreturn]] void refuse(std::string_view message) { throw InvalidLog(std::string(message)); }

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Per byte: TAG_NAME for a byte of a tag's name (letter, digit, "_"), with TAG_NAME_LOWER for a
// lower-case letter; 0 for any other.
constexpr unsigned char TAG_NAME = 1, TAG_NAME_LOWER = 2;
constexpr std::array<unsigned char, 256> TAG_NAME_BYTES = [] {
    std::array<unsigned char, 256> bytes{};
    for (int c = 0; c < 256; ++c) {
        const char b = static_cast<char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_') bytes[c] = TAG_NAME;
        if (b >= 'a' && b <= 'z') bytes[c] = TAG_NAME | TAG_NAME_LOWER;
    }
    return bytes;
}();
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_ascii(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) return false;
    }
    for (; p < end; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// ---- the tag form ---------------------------------------------------------------------------------

namespace {

// Reads the tag form in `s` from `pos` (in the header zone when `header`), telling `sink` of every
// field (`field(name, offset, length)`, the name upper-cased), of every record's end
// (`record(position)`) and of the header's end (`header_end()`). Stops after the first record that ends
// at or after `stop`, or at the text's end; returns where it stopped. InvalidLog for a structural
// fault; what the whole text needs (only ASCII, a last EOR, any record) is the caller's to check.
template <class Sink>
std::size_t scan_tags(std::string_view s, std::size_t pos, bool header, std::size_t stop, Sink& sink) {
    const std::size_t n = s.size();
    std::string upper_name;
    for (;;) {
        // Between tags: free text in the header zone, white space after it.
        while (pos < n && s[pos] != '<') {
            if (!header && !is_ascii_space(s[pos])) {
                if (s.find('<', pos) == std::string_view::npos) refuse("ADIFの末尾に不明な文字があります。");
                refuse("ADIFの項目間に不明な文字があります。");
            }
            if (header) {
                const std::size_t next = s.find('<', pos);
                pos = next == std::string_view::npos ? n : next;
            } else {
                ++pos;
            }
        }
        if (pos >= n) return n;

        // "<" name [":" length [":" type]] ">"
        std::size_t p = pos + 1;
        if (p >= n || !is_letter(s[p])) refuse("ADIFタグが壊れています。");
        // The name as written when it is upper case already (the usual case), else an upper-cased copy.
        const std::size_t name_from = p;
        bool lower_case = false;
        unsigned char classes = 0;
        for (; p < n; ++p) {
            const unsigned char c = TAG_NAME_BYTES[static_cast<unsigned char>(s[p])];
            if (c == 0) break;
            classes |= c;
        }
        lower_case = (classes & TAG_NAME_LOWER) != 0;
        std::string_view name = s.substr(name_from, p - name_from);
        if (lower_case) {
            upper_name.assign(name);
            for (char& c : upper_name) c = upper(c);
            name = upper_name;
        }
        bool has_length = false;
        // The length is compared with what is left as it is read: it never overflows, and a length
        // beyond the text is known before anything is taken.
        std::uint64_t length = 0;
        bool beyond = false;
        if (p < n && s[p] == ':') {
            ++p;
            if (p >= n || !is_digit(s[p])) refuse("ADIFタグが壊れています。");
            while (p < n && is_digit(s[p])) {
                if (!beyond) {
                    length = length * 10 + static_cast<std::uint64_t>(s[p] - '0');
                    if (length > n) beyond = true;
                }
                ++p;
            }
            has_length = true;
            if (p < n && s[p] == ':') {
                ++p;
                if (p >= n || !is_letter(s[p])) refuse("ADIFタグが壊れています。");
                ++p;
            }
        }
        if (p >= n || s[p] != '>') refuse("ADIFタグが壊れています。");
        ++p;

        if (name.size() == 3 && (name == "EOH" || name == "EOR")) {
            if (has_length) refuse("ADIF区切りタグに長さが指定されています。");
            pos = p;
            if (name == "EOH") {
                if (!header) refuse("EOHの位置が不正です。");
                sink.header_end();
                header = false;
                continue;
            }
            sink.record(p);
            header = false;
            if (p >= stop) return p;
            continue;
        }
        if (!has_length) refuse("ADIFフィールドの長さがありません。");
        if (beyond || length > n - p) refuse("ADIFフィールドが途中で切れています。");
        sink.field(name, p, static_cast<std::size_t>(length));
        pos = p + static_cast<std::size_t>(length);
    }
}

// Fills the builder's records.
class BuilderSink {
  public:
    BuilderSink(RecordBuilder& b, std::size_t total) : b_(b), total_(total) {}
    void field(std::string_view name, std::size_t offset, std::size_t length) {
        if (!b_.add(b_.intern(name), offset, length))
            refuse("同じADIF項目が重複しています: " + std::string(name));
    }
    void record(std::size_t position) {
        b_.close_record();
        if (b_.records().size() == 1024) b_.estimate(position, total_);
    }
    void header_end() { b_.discard_open(); }

  private:
    RecordBuilder& b_;
    std::size_t total_;
};

// Refuses a text of the tag form too large or not ASCII; returns where its tags begin (after any BOM).
std::size_t checked_text(std::string_view s) {
    if (s.size() > MAX_TEXT) refuse(TOO_LARGE);
    const std::size_t start = s.starts_with(BOM) ? BOM.size() : 0;
    const std::string_view body = s.substr(start);
    if (!all_ascii(body)) {
        if (!text::valid_utf8(body)) refuse("ADIをUTF-8/ASCIIとして読めません。");
        refuse("この版のADI入力はASCIIのみです。日本語はADXを使用してください。");
    }
    return start;
}

// Reads the records of the tag form in `s`, which the builder's records hold.
void read_tags(RecordBuilder& b, std::string_view s) {
    const std::size_t start = checked_text(s);
    BuilderSink sink(b, s.size());
    (void)scan_tags(s, start, true, NO_STOP, sink);
    if (b.open_fields() > 0) refuse("最後の交信にEORがありません。");
    if (b.records().size() == 0) refuse("ADIFに交信レコードがありません。");
}

}  // namespace

Records read_adi(std::string bytes) {
    if (bytes.size() > MAX_TEXT) refuse(TOO_LARGE);
    Records records;
    RecordBuilder b(records);
    b.text() = std::move(bytes);
    read_tags(b, b.text());
    return records;
}

Records read_adi(std::string_view bytes, std::shared_ptr<const void> owner) {
    Records records;
    RecordBuilder b(records);
    b.share(bytes, std::move(owner));
    read_tags(b, bytes);
    return records;
}

// ---- the XML form ---------------------------------------------------------------------------------

namespace {

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string upper_text(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out) c = upper(c);
        return out;
    }
    return text::to_upper(s);
}

// Builds the records while Expat checks the document. Structural refusals are remembered, not thrown,
// so that a document that is not well-formed is reported as such wherever its fault lies.
class AdxCollector : public xml::Handler {
  public:
    explicit AdxCollector(RecordBuilder& b) : b_(b) {}

    std::string refusal;
    std::string root;
    int records_elements = 0;
    std::size_t record_count = 0;

    bool start(std::string_view raw, const std::vector<xml::Attribute>& attributes) override {
        ++depth_;
        const std::string_view name = local_name(raw);
        if (depth_ == 1) {
            root = name;
            return true;
        }
        if (!refusal.empty()) return true;
        if (depth_ == 2) {
            in_records_ = name == "RECORDS";
            if (in_records_) ++records_elements;
            return true;
        }
        if (!in_records_) return true;
        if (depth_ == 3) {
            if (name != "RECORD") {
                refusal = "RECORDS内に不明な要素があります。";
            } else {
                ++record_count;
            }
            return true;
        }
        if (depth_ > 4) {
            refusal = "ADX項目内の入れ子要素は扱えません。";
            return true;
        }
        std::string field;
        if (name == "APP") {
            field = "APP_" + upper_text(attribute(attributes, "PROGRAMID")) + "_" +
                    upper_text(attribute(attributes, "FIELDNAME"));
        } else if (name == "USERDEF") {
            field = "USERDEF_" + upper_text(attribute(attributes, "FIELDNAME"));
        } else {
            field = name;
        }
        if (!b_.add(b_.intern(field), b_.text().size(), 0)) {
            refusal = "同じADX項目が重複しています: " + field;
        }
        return true;
    }

    bool end(std::string_view) override {
        if (depth_ == 3 && in_records_ && refusal.empty()) b_.close_record();
        if (depth_ == 2) in_records_ = false;
        --depth_;
        return true;
    }

    bool text(std::string_view piece) override {
        if (depth_ == 4 && in_records_ && refusal.empty()) {
            b_.text().append(piece);
            b_.grow_last(piece.size());
        }
        return true;
    }

  private:
    static std::string_view attribute(const std::vector<xml::Attribute>& attributes, std::string_view name) {
        for (const auto& a : attributes) {
            if (local_name(a.name) == name) return a.value;
        }
        return {};
    }

    RecordBuilder& b_;
    int depth_ = 0;
    bool in_records_ = false;
};

}  // namespace

Records read_adx(std::string_view bytes) {
    if (bytes.size() > MAX_TEXT) refuse(TOO_LARGE);
    if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
    if (!text::valid_utf8(bytes)) refuse("ADXはUTF-8で読み込んでください。");
    // Exactly the text that is checked here is what the parser reads (its encoding is fixed to UTF-8).
    if (xml::declares(bytes, "DOCTYPE") || xml::declares(bytes, "ENTITY")) {
        refuse("ADXのDTD・独自エンティティは使用できません。");
    }
    Records records;
    RecordBuilder b(records);
    AdxCollector collector(b);
    const xml::Result result = xml::parse(bytes, collector);
    if (result.outcome == xml::Outcome::doctype || result.outcome == xml::Outcome::entity) {
        refuse("ADXのDTD・独自エンティティは使用できません。");
    }
    if (result.outcome != xml::Outcome::ok) {
        refuse("ADXのXMLが壊れています: " + result.message + "（" + std::to_string(result.line) + "行目）");
    }
    if (collector.root != "ADX") refuse("ADXルートがありません。");
    if (collector.records_elements != 1) refuse("ADXのRECORDSは1つ必要です。");
    if (!collector.refusal.empty()) refuse(collector.refusal);
    if (collector.record_count == 0) refuse("ADXに交信レコードがありません。");
    return records;
}

// ---- shared conversion helpers --------------------------------------------------------------------

std::string outside_remarks_text(std::string_view value, std::string_view field, std::string& detail) {
    if (!may_hold_structure(value)) return std::string(value);
    remarks_sections::Neutralised n = remarks_sections::neutralise_outside(value);
    if (!n.replaced.empty()) {
        detail.assign(field).append(": ");
        for (std::size_t i = 0; i < n.replaced.size(); ++i) {
            if (i > 0) detail += ", ";
            detail += n.replaced[i];
        }
    }
    return std::move(n.text);
}

LogForm to_log_form(std::string& value) {
    LogForm result;
    // Most values hold no byte to look at: eight bytes at a time to the first word that may.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t x) { return ((x - ONES) & ~x & HIGHS) != 0; };
    const auto may_be_special = [&](std::uint64_t x) {
        if (((x - ONES * 0x20) & ~x & HIGHS) != 0 || has_zero(x ^ (ONES * '|'))) return true;
        // 0xC2 and 0xE2 only in a word beyond ASCII.
        return (x & HIGHS) != 0 && (has_zero(x ^ (ONES * 0xC2)) || has_zero(x ^ (ONES * 0xE2)));
    };
    const std::size_t size = value.size();
    const char* const data = value.data();
    std::size_t from = 0;
    for (; from + 8 <= size; from += 8) {
        std::uint64_t x;
        std::memcpy(&x, data + from, 8);
        if (may_be_special(x)) break;
    }
    if (from + 8 > size && size - from >= 4) {
        // The last four to seven bytes as one word: the last eight bytes of a longer value, or two
        // overlapping halves of a short one (fewer are looked at one by one below).
        std::uint64_t x = 0;
        if (size >= 8) {
            std::memcpy(&x, data + size - 8, 8);
        } else {
            std::uint32_t head, tail;
            std::memcpy(&head, data + from, 4);
            std::memcpy(&tail, data + size - 4, 4);
            x = head | (std::uint64_t{tail} << 32);
        }
        if (!may_be_special(x)) from = size;
    }
    bool special = false;
    for (std::size_t i = from; i < size; ++i) {
        const auto u = static_cast<unsigned char>(value[i]);
        if (u < 0x20 || u == '|' || u == 0xC2 || u == 0xE2) {
            special = true;
            break;
        }
    }
    if (!special) return result;
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const std::string_view rest = std::string_view(value).substr(i);
        if (c == '|') {
            out += "｜";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (rest.starts_with("\xC2\x85")) {
            out += "\\u0085";
            ++i;
        } else if (rest.starts_with("\xE2\x80\xA8")) {
            out += "\\u2028";
            i += 2;
        } else if (rest.starts_with("\xE2\x80\xA9")) {
            out += "\\u2029";
            i += 2;
        } else {
            if (static_cast<unsigned char>(c) < 0x20) result.refused = true;
            out += c;
        }
    }
    result.changed = out != value;
    value = std::move(out);
    return result;
}

bool digital_report(std::string_view mode, std::string& report) {
    const std::string_view r = report;
    if (r != "0" && r != "00" && r != "-00" && r != "+0") return false;
    std::string upper_mode(mode);
    for (char& c : upper_mode) c = upper(c);
    if (!all_ascii(mode)) upper_mode = text::to_upper(mode);
    for (std::string_view family : {"FT8", "FT4", "FT2", "FREEDV"}) {
        if (upper_mode.find(family) != std::string::npos) {
            report = "+00";
            return true;
        }
    }
    return false;
}

bool has_word(std::string_view text_value, std::string_view word) {
    if (all_ascii(text_value) && all_ascii(word)) {
        // The common case without ICU: ASCII words compared without letter case.
        std::size_t pos = 0;
        while (pos < text_value.size()) {
            const auto space = [](char c) { return text::is_space(static_cast<unsigned char>(c)); };
            while (pos < text_value.size() && space(text_value[pos])) ++pos;
            std::size_t end = pos;
            while (end < text_value.size() && !space(text_value[end])) ++end;
            if (end - pos == word.size() &&
                std::equal(word.begin(), word.end(), text_value.begin() + static_cast<std::ptrdiff_t>(pos),
                           [](char a, char b) { return lower(a) == lower(b); })) {
                return true;
            }
            pos = end;
        }
        return false;
    }
    const std::string folded = text::casefold(word);
    std::size_t pos = 0;
    while (pos < text_value.size()) {
        std::size_t end = pos;
        while (end < text_value.size()) {
            std::size_t next = end;
            if (text::is_space(text::next_code_point(text_value, next))) break;
            end = next;
        }
        if (end > pos && text::casefold(text_value.substr(pos, end - pos)) == folded) return true;
        // Past the word, or past the one white-space character at pos.
        if (end == pos) text::next_code_point(text_value, end);
        pos = end;
    }
    return false;
}

// ---- conversion -----------------------------------------------------------------------------------

namespace {

// The fields the conversion reads, looked up once per record.
enum Known : std::size_t {
    QSO_DATE,
    TIME_ON,
    CALL,
    BAND,
    FREQ,
    MODE,
    SUBMODE,
    STATION_CALLSIGN,
    OPERATOR,
    RST_SENT,
    RST_RCVD,
    GRIDSQUARE,
    APP_KAVLO_MODE,
    APP_KAVLO_JCCJCG,
    APP_KAVLO_MY_QTH,
    QTH_INTL,
    QTH,
    COMMENT_INTL,
    COMMENT,
    MY_CITY_INTL,
    MY_CITY,
    MY_GRIDSQUARE,
    NAME_INTL,
    NAME,
    COUNTRY_INTL,
    COUNTRY,
    KNOWN_COUNT
};
constexpr std::array<std::string_view, KNOWN_COUNT> KNOWN_NAMES = {"QSO_DATE",
                                                                   "TIME_ON",
                                                                   "CALL",
                                                                   "BAND",
                                                                   "FREQ",
                                                                   "MODE",
                                                                   "SUBMODE",
                                                                   "STATION_CALLSIGN",
                                                                   "OPERATOR",
                                                                   "RST_SENT",
                                                                   "RST_RCVD",
                                                                   "GRIDSQUARE",
                                                                   "APP_KAVLO_MODE",
                                                                   "APP_KAVLO_JCCJCG",
                                                                   "APP_KAVLO_MY_QTH",
                                                                   "QTH_INTL",
                                                                   "QTH",
                                                                   "COMMENT_INTL",
                                                                   "COMMENT",
                                                                   "MY_CITY_INTL",
                                                                   "MY_CITY",
                                                                   "MY_GRIDSQUARE",
                                                                   "NAME_INTL",
                                                                   "NAME",
                                                                   "COUNTRY_INTL",
                                                                   "COUNTRY"};
// The QSL state fields that the QSL mapping reads; they are never consumed.
constexpr std::array<std::string_view, 8> QSL_FIELDS = {"LOTW_QSL_SENT", "LOTW_QSL_RCVD", "EQSL_QSL_SENT",
                                                        "EQSL_QSL_RCVD", "QSL_SENT",      "QSL_SENT_VIA",
                                                        "QSL_RCVD",      "QSL_RCVD_VIA"};

constexpr std::size_t ABSENT = std::numeric_limits<std::size_t>::max();

bool call_form(std::string_view call) {
    if (call.empty() || call.front() == '/' || call.back() == '/') return false;
    char previous = 0;
    for (const char c : call) {
        if (c == '/') {
            if (previous == '/') return false;
        } else if (!((c >= 'A' && c <= 'Z') || is_digit(c))) {
            return false;
        }
        previous = c;
    }
    return true;
}

struct Failure {
    std::string reason;
};

// What the conversion makes of a field's name: an index into KNOWN_NAMES, a QSL state field (QSL_STATE
// plus its index into QSL_FIELDS), or neither.
constexpr std::size_t NOT_KNOWN = KNOWN_COUNT + 1, QSL_STATE = KNOWN_COUNT + 2;

std::size_t kind_of_name(std::string_view name) {
    const auto it = std::find(KNOWN_NAMES.begin(), KNOWN_NAMES.end(), name);
    if (it != KNOWN_NAMES.end()) return static_cast<std::size_t>(it - KNOWN_NAMES.begin());
    const auto qsl = std::find(QSL_FIELDS.begin(), QSL_FIELDS.end(), name);
    if (qsl != QSL_FIELDS.end()) return QSL_STATE + static_cast<std::size_t>(qsl - QSL_FIELDS.begin());
    return NOT_KNOWN;
}

// One field of a record as the conversion reads it.
struct FieldView {
    std::string_view name;
    std::string_view value;
    std::size_t kind;  // kind_of_name(name)
};

// Where the notices of a conversion go: whole into a list, or for a reader that keeps no detail as
// the record number and an index into the block's distinct reasons.
class Notes {
  public:
    explicit Notes(std::vector<Issue>& list) : list_(&list) {}
    explicit Notes(RenderedBlock& block) : block_(&block) {}

    bool keeps_details() const { return list_ != nullptr; }
    void add(int number, std::string_view reason, std::string detail) {
        if (list_) {
            list_->push_back(Issue{number, std::string(reason), std::move(detail)});
            return;
        }
        // A block meets a handful of reasons, the same ones again and again; lengths tell most apart.
        const auto same = [&](std::size_t r) {
            const std::string& known = block_->reasons[r];
            return known.size() == reason.size() &&
                   std::memcmp(known.data(), reason.data(), known.size()) == 0;
        };
        std::uint32_t index = 0;
        const std::size_t count = block_->reasons.size();
        if (last_ < count && same(last_)) {
            index = static_cast<std::uint32_t>(last_);
        } else {
            std::size_t r = 0;
            while (r < count && !same(r)) ++r;
            if (r == count) block_->reasons.emplace_back(reason);
            index = static_cast<std::uint32_t>(r);
        }
        last_ = index;
        block_->notices.emplace_back(number, index);
    }

  private:
    std::vector<Issue>* list_ = nullptr;
    RenderedBlock* block_ = nullptr;
    std::size_t last_ = 0;
};

class Converter {
  public:
    Converter(std::string_view own, bool override_station,
              const store::refdata::countries::Countries* countries, const nlohmann::ordered_json* locations)
        : own_(own), override_(override_station), countries_(countries), locations_(locations) {}

    // Converts the record numbered `number` (from 1); notices go to `notes`, a failure is thrown as
    // Failure.
    QSO convert(std::span<const FieldView> fields, int number, Notes& notes) {
        number_ = number;
        notes_ = &notes;
        told_.clear();
        locate(fields);

        // 1. date and time
        const std::string_view date = value(QSO_DATE), time_on = value(TIME_ON);
        const bool date_ok = date.size() == 8 && dates::is_digits(date);
        const bool time_ok = (time_on.size() == 4 || time_on.size() == 6) && dates::is_digits(time_on);
        if (!date_ok || !time_ok) throw Failure{"QSO_DATE/TIME_ONが不正です。"};
        JstMinute jst =
            utc_to_jst(dates::number(date, 0, 4), dates::number(date, 4, 2), dates::number(date, 6, 2),
                       dates::number(time_on, 0, 2), dates::number(time_on, 2, 2),
                       time_on.size() == 6 ? dates::number(time_on, 4, 2) : 0);
        if (!jst.fault.empty()) throw Failure{jst.fault};
        consume(QSO_DATE);
        consume(TIME_ON);

        // 2. station
        const bool by_station = has(STATION_CALLSIGN);
        const std::string station = upper_text(value(by_station ? STATION_CALLSIGN : OPERATOR));
        bool station_released = false;
        if (!station.empty() && station != own_) {
            if (!override_)
                throw Failure{"自局が異なります: ADIF=" + station + " / 指定=" + std::string(own_)};
            notice(std::string("自局を画面指定へ変更します。元項目: ") +
                       (by_station ? "STATION_CALLSIGN" : "OPERATOR"),
                   station);
            station_released = true;
        }
        if (!station_released) consume(STATION_CALLSIGN);

        // 3. call
        std::string call = upper_text(value(CALL));
        consume(CALL);
        if (!call_form(call)) throw Failure{"CALLがないか形式が不正です。"};

        // 4. band
        const std::string_view freq = value(FREQ), band_text = value(BAND);
        consume(BAND);
        std::optional<std::string_view> freq_band;
        if (!freq.empty()) freq_band = known_band(freq);
        if (!freq.empty() && !freq_band) {
            const ExactNumber mhz = ExactNumber::read(freq);
            if (mhz.kind() == ExactNumber::Kind::not_number) throw Failure{"FREQが数値ではありません。"};
            if (mhz.kind() == ExactNumber::Kind::not_finite) throw Failure{"FREQが有限値ではありません。"};
            freq_band = band_of(mhz);
            if (!freq_band) throw Failure{"FREQからバンドを判定できません。"};
            keep_band(freq, *freq_band);
        } else if (freq.empty()) {
            consume(FREQ);
        }
        std::string band;
        if (!band_text.empty()) {
            std::string key(band_text);
            for (char& c : key) c = lower(c);
            const auto it =
                std::find_if(BANDS.begin(), BANDS.end(), [&](const BandName& b) { return b.adif == key; });
            if (it == BANDS.end()) throw Failure{"未対応のADIF BANDです: " + key};
            if (freq_band && *freq_band != it->band) {
                throw Failure{"BANDとFREQが一致しません: " + std::string(band_text) + " / " +
                              std::string(freq) + " MHz。入力ファイルを確認してください。"};
            }
            band = it->band;
        } else if (freq_band) {
            band = *freq_band;
            notice("FREQからBANDへ変換します。", freq);
        } else {
            throw Failure{"BANDまたはFREQが必要です。"};
        }

        // 5. mode
        const std::string_view mode_field = value(MODE), submode = value(SUBMODE),
                               app_mode = value(APP_KAVLO_MODE);
        consume(APP_KAVLO_MODE);
        try {
            adif_modes::check_pair(mode_field, submode);
        } catch (const std::invalid_argument& e) {
            throw Failure{e.what()};
        }
        if (!mode_field.empty() && !submode.empty() &&
            (!adif_modes::lookup(upper_text(mode_field)) || !adif_modes::lookup(upper_text(submode)))) {
            notice("未対応のMODE/SUBMODEは原表記を保持して取り込みます。組み合わせを確認してください。",
                   std::string(mode_field) + " / " + std::string(submode));
        }
        std::string mode(!app_mode.empty() ? app_mode : !submode.empty() ? submode : mode_field);
        if (submode.empty() && app_mode.empty()) {
            consume(MODE);
            consume(SUBMODE);
        }
        if (mode.empty()) throw Failure{"MODE/SUBMODEがありません。"};

        // 6. texts
        const std::string_view qth_intl = value(QTH_INTL);
        consume(QTH_INTL);
        std::string his_qth(qth_intl);
        if (qth_intl.empty()) {
            his_qth = value(QTH);
            consume(QTH);
        }
        const std::string_view grid = value(GRIDSQUARE);
        consume(GRIDSQUARE);
        std::string code(value(APP_KAVLO_JCCJCG));
        consume(APP_KAVLO_JCCJCG);
        std::string_view remarks_text = value(COMMENT_INTL);
        consume(COMMENT_INTL);
        std::string_view remarks_field = "COMMENT_INTL";
        if (remarks_text.empty()) {
            remarks_text = value(COMMENT);
            consume(COMMENT);
            remarks_field = "COMMENT";
        }
        std::string remarks = outside(remarks_text, remarks_field);
        // Room for what the steps below append (the name, the QSL markers, the seconds and the other
        // fields as JSON), so that the remarks grow once.
        std::size_t room = 96;
        for (const FieldView& f : fields_) room += f.name.size() + f.value.size() + 6;
        remarks.reserve(remarks.size() + room);

        // 7. the other operator's name
        std::string name = outside(value(NAME_INTL), "NAME_INTL");
        if (name.empty()) name = outside(value(NAME), "NAME");
        if (!name.empty()) {
            static const Regex OP(R"((?<![\p{L}\p{N}_])OP\s*:)", Regex::CASELESS);
            const std::string_view primary = remarks_sections::primary_view(remarks);
            // The pattern ends in ":": remarks without one cannot match.
            if (primary.find(':') != std::string_view::npos && OP.contains(primary)) {
                notice("RMKSにOP:があるため保持します。入力の相手名はADIF_EXTRAで確認してください。", name);
            } else {
                piece_.assign("OP:").append(name);
                remarks_sections::append_primary_to(remarks, piece_);
                notice("相手の名前をRMKSのOP:へ反映します。", name);
            }
        }

        // 8. QSL states
        if (has_qsl_) {
            // Each state as adif_qsl::state reads it: trimmed, ASCII letters upper-cased.
            for (std::string& state : qsl_states_) state.clear();
            for (const FieldView& f : fields_) {
                if (f.kind < QSL_STATE) continue;
                std::string& state = qsl_states_[f.kind - QSL_STATE];
                state = text::trim(f.value);
                for (char& c : state) c = upper(c);
            }
            const auto& q = qsl_states_;
            qsl_notices_.clear();
            adif_qsl::mark({q[0], q[1], q[2], q[3]}, remarks, qsl_notices_);
            adif_paper_qsl::mark({q[4], q[5], q[6], q[7]}, remarks, qsl_notices_);
            for (const std::string_view n : qsl_notices_) notice(n, {});
        }

        const std::string& jst_date = jst.date;
        // 9. Japanese QTH
        const std::string_view country_field =
            !value(COUNTRY_INTL).empty() ? value(COUNTRY_INTL) : value(COUNTRY);
        if (locations_ && !all_ascii(his_qth)) {
            bool domestic = false;
            if (!country_field.empty()) {
                const std::string folded = text::casefold(country_field);
                domestic = folded == "japan" || folded == text::casefold("日本");
            } else if (countries_) {
                const auto row = countries_->lookup(call, jst_date);
                domestic = row && row->country == "Japan";
            }
            if (domestic) {
                const std::optional<std::string> romanised =
                    store::refdata::locations::confirmed(*locations_, his_qth, code);
                remarks = remarks_sections::append_primary_once(remarks, "QTH:" + outside(his_qth, "QTH"));
                notice(std::string("元の所在地をRMKSへ保持。") +
                           (romanised ? "確認済みのローマ字表記を使用します。"
                                      : "所在地DBで確定できないため国名・GLの補助へ進みます。"),
                       his_qth);
                his_qth = romanised.value_or("");
            }
        }

        // 10. country
        if (countries_ && his_qth.empty()) {
            if (!country_field.empty()) {
                his_qth = country_field;
                notice("QTHが空欄のため入力ファイルの国名を使用します。", country_field);
            } else if (const auto row = countries_->lookup(call, jst_date)) {
                his_qth = row->country;
                notice("QTHが空欄のため参照DBの国名候補を補完します。交信当時の運用地を確認してください。",
                       row->country);
            }
        }

        // 11. grid
        if (!grid.empty() && !has_word(his_qth, grid)) {
            if (!his_qth.empty()) his_qth += ' ';
            his_qth += grid;
        }

        // 12. MY QTH
        std::string_view my_qth = value(APP_KAVLO_MY_QTH);
        consume(APP_KAVLO_MY_QTH);
        if (my_qth.empty()) {
            my_qth = value(MY_CITY_INTL);
            consume(MY_CITY_INTL);
            if (my_qth.empty()) {
                my_qth = value(MY_CITY);
                consume(MY_CITY);
                if (my_qth.empty()) {
                    my_qth = value(MY_GRIDSQUARE);
                    consume(MY_GRIDSQUARE);
                }
            }
        }

        // 13. reports
        std::string sent(value(RST_SENT)), received(value(RST_RCVD));
        consume(RST_SENT);
        consume(RST_RCVD);
        for (auto [report, field] : {std::pair{&sent, "RST_SENT"}, std::pair{&received, "RST_RCVD"}}) {
            const std::string before = *report;
            if (digital_report(mode, *report)) {
                notice("デジタルモードのレポートを+00の形式へ変換します。",
                       std::string(field) + ": " + before);
            }
        }

        // 14. seconds
        if (time_on.size() == 6 && !time_on.ends_with("00")) {
            piece_.assign("ADIF_TIME_ON:").append(time_on).append("UTC");
            remarks_sections::append_primary_once_to(remarks, piece_);
            notice("秒をRMKSへ保持し、DATE/TIMEはJSTの分精度にします。", time_on);
        }

        // 15. extra fields
        // The block is built behind its prefix, in a buffer kept from record to record.
        constexpr std::string_view EXTRA_PREFIX = "ADIF_EXTRA:";
        std::string& extra = piece_;
        extra.assign(EXTRA_PREFIX);
        std::string names;
        for (std::size_t k = 0; k < fields_.size(); ++k) {
            const FieldView& f = fields_[k];
            if (consumed_[k] || f.value.empty()) continue;
            std::string neutral;
            std::string_view value = f.value;
            if (may_hold_structure(value)) value = neutral = outside(value, f.name);
            // The readers took only UTF-8 (the tag form only ASCII) and the names are made of it: the
            // pair is written in room for its longest form, without sizing or checking it again, and
            // appended as far as it was written (the room is kept from record to record).
            const std::size_t most =
                2 + json_text::most_quoted_size(f.name.size()) + json_text::most_quoted_size(value.size());
            if (room_.size() < most) room_.resize(std::max(most, 2 * room_.size()));
            char* p = room_.data();
            *p++ = extra.size() == EXTRA_PREFIX.size() ? '{' : ',';
            p = json_text::write_quoted(p, f.name);
            *p++ = ':';
            p = json_text::write_quoted(p, value);
            extra.append(room_.data(), static_cast<std::size_t>(p - room_.data()));
            if (notes_->keeps_details()) {
                if (!names.empty()) names += ", ";
                names += f.name;
            }
        }
        if (extra.size() > EXTRA_PREFIX.size()) {
            extra += '}';
            // A block that the remarks hold already (a file this system exported) is not added again.
            remarks_sections::append_primary_once_to(remarks, extra);
            notice("追加項目をRMKSのADIF_EXTRAに保持します。", names);
        }

        // 16. the log form
        QSO q{std::move(jst.date), std::move(jst.time), std::move(band),     std::move(mode),
              std::move(call),     std::move(sent),     std::move(received), std::move(his_qth),
              std::string(my_qth), std::move(remarks),  std::move(code)};
        for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) {
            const LogForm form = to_log_form(q[f]);
            if (form.refused) throw Failure{"制御文字が含まれています。"};
            if (form.changed) {
                notice("区切り文字・改行等をログ用の表記へ置換します。",
                       std::string(store::logfile::QSO_FIELDS[f]));
            }
        }
        return q;
    }

  private:
    // The band of a frequency converted lately, or nullopt.
    std::optional<std::string_view> known_band(std::string_view frequency) {
        if (frequency_bands_[frequency_last_].frequency == frequency)
            return frequency_bands_[frequency_last_].band;
        for (std::size_t k = 0; k < frequency_bands_.size(); ++k) {
            if (frequency_bands_[k].band.empty() || frequency_bands_[k].frequency != frequency) continue;
            frequency_last_ = k;
            return frequency_bands_[k].band;
        }
        return std::nullopt;
    }
    void keep_band(std::string_view frequency, std::string_view band) {
        frequency_last_ = frequency_next_;
        frequency_next_ = (frequency_next_ + 1) % frequency_bands_.size();
        frequency_bands_[frequency_last_] = FrequencyBand{std::string(frequency), band};
    }

    // Finds the known fields of the record.
    void locate(std::span<const FieldView> fields) {
        fields_ = fields;
        slot_.fill(ABSENT);
        has_qsl_ = false;
        consumed_.assign(fields.size(), 0);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const std::size_t kind = fields[k].kind;
            if (kind < KNOWN_COUNT) {
                slot_[kind] = k;
            } else if (kind >= QSL_STATE) {
                has_qsl_ = true;
            }
        }
    }

    bool has(Known k) const { return slot_[k] != ABSENT; }
    std::string_view value(Known k) const {
        if (!has(k)) return {};
        const std::string_view v = fields_[slot_[k]].value;
        // Most values begin and end with a visible ASCII character, where the trim stops at once.
        const auto visible = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u < 0x80;
        };
        if (!v.empty() && visible(v.front()) && visible(v.back())) return v;
        return text::trim(v);
    }
    void consume(Known k) {
        if (has(k)) consumed_[slot_[k]] = 1;
    }
    // The detail is copied only for notes that keep it.
    void notice(std::string_view reason, std::string_view detail) {
        notes_->add(number_, reason, notes_->keeps_details() ? std::string(detail) : std::string());
    }
    // A value of the file as text for the remarks, with the notice when it had to be neutralised.
    std::string outside(std::string_view text, std::string_view field) {
        std::string detail;
        std::string out = outside_remarks_text(text, field, detail);
        if (detail.empty()) return out;
        // A value read twice (NAME for OP: and for ADIF_EXTRA) is told once.
        if (std::find(told_.begin(), told_.end(), detail) != told_.end()) return out;
        told_.push_back(detail);
        notice(NEUTRALISED_NOTICE, std::move(detail));
        return out;
    }

    std::string_view own_;
    bool override_;
    const store::refdata::countries::Countries* countries_;
    const nlohmann::ordered_json* locations_;
    std::span<const FieldView> fields_;
    std::array<std::size_t, KNOWN_COUNT> slot_{};
    std::vector<char> consumed_;     // per field of the record: 1 once a step has used it
    std::vector<std::string> told_;  // the neutralised values told of this record
    std::array<std::string, QSL_FIELDS.size()> qsl_states_;  // the record's QSL states, in QSL_FIELDS order
    std::vector<std::string_view> qsl_notices_;
    std::string piece_;  // a remarks addition being built, its room kept from record to record
    std::string room_;   // where a quoted pair is written before it joins the additions
    // A file uses a handful of frequencies again and again: the band of each frequency met lately is
    // kept (a row of the band plan's static table), the last one found tried first.
    struct FrequencyBand {
        std::string frequency;
        std::string_view band;
    };
    std::array<FrequencyBand, 16> frequency_bands_;
    std::size_t frequency_last_ = 0, frequency_next_ = 0;
    bool has_qsl_ = false;
    int number_ = 0;
    Notes* notes_ = nullptr;
};

// The fields of a record of a Records object as the conversion reads them, with each distinct name's
// kind worked out once.
class RecordFields {
  public:
    explicit RecordFields(const Records& records) : records_(records) {
        kinds_.reserve(records.name_count());
        for (std::size_t i = 0; i < records.name_count(); ++i)
            kinds_.push_back(kind_of_name(records.name(i)));
    }
    std::span<const FieldView> of(std::size_t index) {
        fields_.clear();
        for (std::size_t k = 0; k < records_.field_count(index); ++k) {
            const Records::Field f = records_.field(index, k);
            fields_.push_back(FieldView{f.name, f.value, kinds_[records_.name_index(index, k)]});
        }
        return fields_;
    }

  private:
    const Records& records_;
    std::vector<std::size_t> kinds_;
    std::vector<FieldView> fields_;
};

// Records are converted one after another, in record order, by one converter.
constexpr std::size_t BLOCK_RECORDS = 1024;

struct ConvertSetup {
    std::string_view own;
    bool override_station;
    const store::refdata::countries::Countries* countries;
    const nlohmann::ordered_json* locations;

    Converter converter() const { return Converter(own, override_station, countries, locations); }
};

using Render = std::function<void(int number, const QSO& qso, std::string& text)>;

// One record converted and rendered into `out`, or its failure kept as an issue.
void render_record(Converter& converter, std::span<const FieldView> fields, int number, Notes& notes,
                   const Render& render, RenderedBlock& out) {
    try {
        const QSO q = converter.convert(fields, number, notes);
        render(number, q, out.text);
    } catch (const Failure& f) {
        out.issues.emplace_back(number, f.reason);
    }
}

// ---- the tag form straight from its text ------------------------------------------------------------
//
// The tag form is read twice: once to check its whole structure, keeping nothing but the number of its
// records and where its blocks begin, then again to convert each record from the text as its tags are
// read. Nothing converted is handed on before the whole file has passed the check, so a file refused
// for its structure gives nothing but the refusal, as the whole-file reader does; and no table of every
// record's fields is built.

// A block of records ends at the first record that ends this many bytes or more after it began.
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// Where the records of a block of the text are: its bytes [from, to) hold whole records, the first
// numbered `first`; the first block begins in the header zone.
struct TagBlock {
    std::size_t from, to;
    int first;
};

// Counts the records and refuses a name repeated within a record, as the whole-file reader does, and
// marks where each block of about BLOCK_BYTES of records ends.
class CheckSink {
  public:
    explicit CheckSink(std::size_t start) : from_(start) {}
    void field(std::string_view name, std::size_t, std::size_t) {
        const auto [index, fresh] = names_.intern(name);
        if (fresh) seen_.push_back(0);
        if (seen_[index] == open_) refuse("同じADIF項目が重複しています: " + std::string(name));
        seen_[index] = open_;
        ++open_fields;
    }
    void record(std::size_t position) {
        ++records;
        next();
        names_.close_record();
        if (position - from_ >= BLOCK_BYTES) close_block(position);
        end_ = position;
    }
    void header_end() {
        next();
        names_.discard_open();
    }
    // The last block, once the text has been read.
    void finish() {
        if (end_ > from_) close_block(end_);
    }

    std::size_t records = 0;
    std::size_t open_fields = 0;  // fields after the last EOR
    std::vector<TagBlock> blocks;

  private:
    void close_block(std::size_t position) {
        blocks.push_back(TagBlock{from_, position, static_cast<int>(first_)});
        from_ = end_ = position;
        first_ = records + 1;
    }
    void next() {
        ++open_;
        open_fields = 0;
    }
    AdifNameTable names_;
    std::vector<std::uint64_t> seen_;  // per name: the record (`open_`) that holds it last
    std::uint64_t open_ = 1;
    std::size_t from_, end_ = 0;  // the text of the block being read, to the end of its last record
    std::size_t first_ = 1;       // the number of its first record
};

struct CheckedTags {
    std::size_t records;
    std::vector<TagBlock> blocks;
};

// Checks the tag form in `s` whole and refuses it as read_adi does.
CheckedTags checked_tags(std::string_view s) {
    const std::size_t start = checked_text(s);
    CheckSink sink(start);
    (void)scan_tags(s, start, true, NO_STOP, sink);
    if (sink.open_fields > 0) refuse("最後の交信にEORがありません。");
    if (sink.records == 0) refuse("ADIFに交信レコードがありません。");
    if (sink.records > static_cast<std::size_t>(std::numeric_limits<int>::max())) refuse(TOO_LARGE);
    sink.finish();
    return CheckedTags{sink.records, std::move(sink.blocks)};
}

// The fields of the record being read from the text again, as the conversion reads them.
class ScannedFields {
  public:
    explicit ScannedFields(std::string_view s) : s_(s) {}
    void field(std::string_view name, std::size_t offset, std::size_t length) {
        const auto [index, fresh] = names_.intern(name);
        if (fresh) kinds_.push_back(kind_of_name(names_.name(index)));
        fields_.push_back(FieldView{names_.name(index), s_.substr(offset, length), kinds_[index]});
    }
    void header_end() {
        fields_.clear();
        names_.discard_open();
    }

  protected:
    std::span<const FieldView> fields() const { return fields_; }
    // The record was handed on: the next one begins.
    void next_record() {
        fields_.clear();
        names_.close_record();
    }

  private:
    std::string_view s_;
    AdifNameTable names_;
    std::vector<std::size_t> kinds_;
    std::vector<FieldView> fields_;
};

// Hands on every record of the text with its fields as a Records object holds them.
class EachRecordSink : public ScannedFields {
  public:
    EachRecordSink(std::string_view s, const std::function<void(std::span<const Records::Field>)>& each)
        : ScannedFields(s), each_(each) {}
    void record(std::size_t) {
        record_.clear();
        for (const FieldView& f : fields()) record_.push_back(Records::Field{f.name, f.value});
        each_(record_);
        next_record();
    }

  private:
    const std::function<void(std::span<const Records::Field>)>& each_;
    std::vector<Records::Field> record_;
};

// Converts and renders the records of the text into `out` as it reads their tags again.
class RenderSink : public ScannedFields {
  public:
    RenderSink(std::string_view s, Converter& converter, const Render& render, RenderedBlock& out, int first)
        : ScannedFields(s),
          converter_(converter),
          render_(render),
          out_(out),
          notes_(out),
          number_(first - 1) {}
    void record(std::size_t) {
        render_record(converter_, fields(), ++number_, notes_, render_, out_);
        next_record();
    }

  private:
    Converter& converter_;
    const Render& render_;
    RenderedBlock& out_;
    Notes notes_;
    int number_;
};

// The blocks of the tag form converted and rendered by helper threads, at most this many at a time,
// and handed on in record order: on one thread import-read of 90 MB took 0.89 s against 3.45 s for
// adif-parser-ts (3.9x; aim 5x), with four 0.53-0.74 s (5.6-8.0x).
constexpr std::size_t RENDER_THREADS = 4;

// The tag form in `s` checked whole, then converted and rendered block by block on helper threads;
// the blocks go to `take` in record order after the whole file's notice. Returns the number of records.
std::size_t render_tags(std::string_view s, const ConvertSetup& setup, const Render& render,
                        const std::function<void(RenderedBlock& block)>& take,
                        const std::function<void()>& file_notice,
                        const std::function<void(std::string_view part)>& done_with) {
    const CheckedTags checked = checked_tags(s);
    file_notice();
    const auto rendered = [&](char&, std::size_t task) {
        const TagBlock& block = checked.blocks[task];
        RenderedBlock out;
        // Rendered contacts (eleven quoted fields each, whatever their records hold) take up to about
        // three times their records' bytes: room untouched costs no memory, a text that grows is copied.
        out.text.reserve((block.to - block.from) * 3);
        Converter converter = setup.converter();
        RenderSink sink(s, converter, render, out, block.first);
        (void)scan_tags(s, block.from, block.first == 1, block.to, sink);
        return out;
    };
    ordered_tasks::run_in_order<char>(
        checked.blocks.size(), rendered,
        [&](std::size_t task, RenderedBlock& block) {
            take(block);
            const TagBlock& part = checked.blocks[task];
            if (done_with) done_with(s.substr(part.from, part.to - part.from));
        },
        RENDER_THREADS);
    return checked.records;
}

// The notices of a conversion as a table of distinct texts. A file meets a handful of reasons again
// and again, most with a short detail: the reason is found among the few met so far (the last one
// first), the detail in that reason's own table.
class NoticeInterner {
  public:
    explicit NoticeInterner(NoticeTable& table) : table_(table) {}
    void add(const Issue& n) { add(n.line, n.reason, n.raw); }
    // Room for `more` notices besides those added: the list grows once instead of doubling.
    void expect(std::size_t more) { table_.notices.reserve(table_.notices.size() + more); }
    void add(int line, std::string_view reason, std::string_view detail) {
        if (last_ >= reasons_.size() || reasons_[last_].first != reason) {
            last_ = 0;
            while (last_ < reasons_.size() && reasons_[last_].first != reason) ++last_;
            if (last_ == reasons_.size()) reasons_.emplace_back(reason, Details());
        }
        Details& details = reasons_[last_].second;
        key_.assign(detail);
        auto [at, added] = details.try_emplace(key_, static_cast<std::uint32_t>(table_.texts.size()));
        if (added) table_.texts.emplace_back(reason, detail);
        table_.notices.emplace_back(line, at->second);
    }

  private:
    using Details = std::unordered_map<std::string, std::uint32_t>;
    NoticeTable& table_;
    std::string key_;
    std::vector<std::pair<std::string, Details>> reasons_;
    std::size_t last_ = 0;
};

Conversion convert_records(Records records, std::string_view own, bool override_station,
                           const store::refdata::countries::Countries* countries,
                           const nlohmann::ordered_json* locations, bool record_text,
                           bool compact_notices = false) {
    store::logfile::Log::Builder lines(true, "\r\n");
    lines.reserve(records.size(), 0);
    std::vector<Issue> issues;
    std::vector<Issue> notices{Issue{0, std::string(FILE_NOTICE), ""}};
    std::optional<NoticeTable> table;
    std::optional<NoticeInterner> interner;
    if (compact_notices) {
        interner.emplace(table.emplace());
        interner->add(notices.front());
        notices.clear();
    }
    std::size_t text_bytes = 0;
    std::string raw;
    Converter converter(own, override_station, countries, locations);
    RecordFields fields(records);
    // A compact conversion's notices go into the table record by record.
    Notes notes(notices);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        if (record_text) raw = records.json(i);
        text_bytes += raw.size();
        // The first records tell the size of the log's text: it grows once instead of doubling.
        if (i == 1024) lines.reserve(0, text_bytes / i * (records.size() - i) / 100 * 110);
        try {
            const QSO q = converter.convert(fields.of(i), number, notes);
            for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) text_bytes += q[f].size();
            lines.add(raw, &q);
        } catch (const Failure& f) {
            std::string json = record_text ? raw : records.json(i);
            lines.add(json, nullptr);
            issues.push_back(Issue{number, f.reason, std::move(json)});
        }
        if (interner) {
            for (const Issue& n : notices) interner->add(n);
            notices.clear();
        }
    }
    return Conversion{lines.finish(std::move(issues), std::move(notices)), std::move(records),
                      std::move(table)};
}

// Converts the records of the text as it reads their tags again, into the lines of a log (record lines
// left empty; an issue carries its record's JSON) and a notice table.
class ConversionSink : public ScannedFields {
  public:
    ConversionSink(std::string_view s, Converter& converter, std::size_t records,
                   store::logfile::Log::Builder& lines, std::vector<Issue>& issues, NoticeInterner& notices)
        : ScannedFields(s),
          converter_(converter),
          records_(records),
          lines_(lines),
          issues_(issues),
          notices_(notices) {}
    void record(std::size_t) {
        const int number = ++number_;
        try {
            const QSO q = converter_.convert(fields(), number, notes_);
            for (std::size_t f = 0; f < store::logfile::QSO_FIELD_COUNT; ++f) text_bytes_ += q[f].size();
            lines_.add(std::string_view(), &q);
        } catch (const Failure& f) {
            const std::span<const FieldView> all = fields();
            std::string json =
                record_json(all.size(), [&](std::size_t k) -> const FieldView& { return all[k]; });
            text_bytes_ += json.size();
            lines_.add(json, nullptr);
            issues_.push_back(Issue{number, f.reason, std::move(json)});
        }
        noticed_ += pending_.size();
        for (const Issue& n : pending_) notices_.add(n);
        pending_.clear();
        // The first records tell the size of the log's text and the number of notices: they grow once
        // instead of doubling.
        if (number == 1024) {
            const std::size_t done = 1024, left = records_ - done;
            lines_.reserve(0, text_bytes_ / done * left / 100 * 110);
            notices_.expect(noticed_ * left / done / 100 * 105);
        }
        next_record();
    }

  private:
    Converter& converter_;
    std::size_t records_;
    store::logfile::Log::Builder& lines_;
    std::vector<Issue>& issues_;
    NoticeInterner& notices_;
    std::vector<Issue> pending_;  // the notices of the record being converted
    Notes notes_{pending_};
    std::size_t text_bytes_ = 0, noticed_ = 0;
    int number_ = 0;
};

// The tag form converted straight from its text once its structure has been checked: no table of the
// records' fields is built. Record lines are left empty (an issue carries its record's JSON) and the
// notices go into a notice table, as convert_records gives them.
Conversion convert_tags(std::string_view bytes, const ConvertSetup& setup) {
    const std::size_t records = checked_tags(bytes).records;
    store::logfile::Log::Builder lines(true, "\r\n");
    lines.reserve(records, 0);
    std::vector<Issue> issues;
    NoticeTable table;
    NoticeInterner interner(table);
    interner.add(Issue{0, std::string(FILE_NOTICE), ""});
    Converter converter = setup.converter();
    ConversionSink sink(bytes, converter, records, lines, issues, interner);
    (void)scan_tags(bytes, bytes.starts_with(BOM) ? BOM.size() : 0, true, NO_STOP, sink);
    return Conversion{lines.finish(std::move(issues), {}), Records(), std::move(table)};
}

}  // namespace

Conversion convert_from_bytes(std::string_view bytes, std::string_view form, std::string_view own,
                              bool override_station, const store::refdata::countries::Countries* countries,
                              const nlohmann::ordered_json* locations) {
    if (form == "adx")
        return convert(bytes, nullptr, form, own, override_station, countries, locations, false, true);
    return convert_tags(bytes, ConvertSetup{own, override_station, countries, locations});
}

void each_adi_record(std::string_view bytes,
                     const std::function<void(std::span<const Records::Field> fields)>& each) {
    EachRecordSink sink(bytes, each);
    (void)scan_tags(bytes, bytes.starts_with(BOM) ? BOM.size() : 0, true, NO_STOP, sink);
}

Conversion convert(std::string bytes, std::string_view form, std::string_view own, bool override_station,
                   const store::refdata::countries::Countries* countries,
                   const nlohmann::ordered_json* locations, bool record_text) {
    Records records = form == "adx" ? read_adx(bytes) : read_adi(std::move(bytes));
    std::string().swap(bytes);
    return convert_records(std::move(records), own, override_station, countries, locations, record_text);
}

Conversion convert(std::string_view bytes, std::shared_ptr<const void> owner, std::string_view form,
                   std::string_view own, bool override_station,
                   const store::refdata::countries::Countries* countries,
                   const nlohmann::ordered_json* locations, bool record_text, bool compact_notices) {
    Records records = form == "adx" ? read_adx(bytes) : read_adi(bytes, std::move(owner));
    return convert_records(std::move(records), own, override_station, countries, locations, record_text,
                           compact_notices);
}

std::size_t convert_rendered(std::string_view bytes, std::shared_ptr<const void> owner, std::string_view form,
                             std::string_view own, bool override_station, const Render& render,
                             const std::function<void(RenderedBlock& block)>& take,
                             const store::refdata::countries::Countries* countries,
                             const nlohmann::ordered_json* locations,
                             const std::function<void(std::string_view part)>& done_with) {
    const ConvertSetup setup{own, override_station, countries, locations};
    const auto file_notice = [&] {
        RenderedBlock file;
        file.reasons.emplace_back(FILE_NOTICE);
        file.notices.emplace_back(0, 0);
        take(file);
    };
    if (form == "adx") {
        const Records records = read_adx(bytes);
        file_notice();
        Converter converter = setup.converter();
        RecordFields fields(records);
        for (std::size_t first = 0; first < records.size(); first += BLOCK_RECORDS) {
            RenderedBlock block;
            Notes notes(block);
            for (std::size_t i = first; i < std::min(records.size(), first + BLOCK_RECORDS); ++i)
                render_record(converter, fields.of(i), static_cast<int>(i) + 1, notes, render, block);
            take(block);
        }
        return records.size();
    }
    // The tag form is converted straight from the file's text: no table of every record's fields is
    // built.
    const std::size_t records = render_tags(bytes, setup, render, take, file_notice, done_with);
    // `owner` kept the bytes alive to here.
    owner.reset();
    return records;
}

}  // namespace kavlo::interchange::adif_import
