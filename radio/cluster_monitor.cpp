/*
 * Turns two sources of spots, a domestic XML document and telnet "DX de" lines, into one Spot
 * record, and decides which spots match the user's conditions and which are new. fetch_local()
 * downloads and parse_local() decodes, parses and converts the document; parse_rbn() reads a
 * single line. Both bring frequencies and stamps into one text form, on which Spot::key() relies
 * for recognising repeats. MonitorState filters by callsign and area code and remembers a limited
 * number of keys. PollGate, locked by its own mutex, spaces out polls: claim() before a poll, then
 * failed() or succeeded().
 */
#include "radio/cluster_monitor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <unordered_set>

#include "store/kit/dates.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/kit/xml.h"
#include "store/storage/logbook_sources.h"

namespace kavlo::radio {

namespace text = store::kit::text;
namespace dates = store::kit::dates;
using store::kit::Regex;
using namespace std::chrono;

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string upper(std::string_view s) { return text::to_upper(s); }

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" of a UTC moment in microseconds (years 1 to 9999).
std::string utc_stamp(sys_time<microseconds> moment) {
    // floor, unlike a cast, rounds down for moments before 1970 too, so the time of day is not
    // negative.
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss<microseconds> clock(moment - day);
    std::string out;
    out.reserve(32);
    out += dates::fixed_digits(static_cast<int>(date.year()), 4);
    out += '-';
    out += dates::fixed_digits(static_cast<unsigned>(date.month()), 2);
    out += '-';
    out += dates::fixed_digits(static_cast<unsigned>(date.day()), 2);
    out += 'T';
    out += dates::fixed_digits(clock.hours().count(), 2);
    out += ':';
    out += dates::fixed_digits(clock.minutes().count(), 2);
    out += ':';
    out += dates::fixed_digits(clock.seconds().count(), 2);
    // The fraction appears only when it is not zero, padded to six digits: 5000 microseconds
    // become ".005000".
    if (clock.subseconds().count() != 0) {
        out += '.';
        out += dates::fixed_digits(clock.subseconds().count(), 6);
    }
    out += "+00:00";
    return out;
}

}  // namespace

// ---- the record and its key -----------------------------------------------------------------------

std::size_t SpotKeyHash::operator()(const SpotKey& key) const noexcept {
    std::size_t h = 0;
    for (const std::string* part : {&key.source, &key.ident, &key.stamp, &key.call, &key.freq, &key.mode}) {
        // Mixes in the running hash, so the position of a part counts and equal texts in different
        // fields do not cancel out as they would under a plain XOR.
        h ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

SpotKey Spot::key() const {
    // With an identifier only source and identifier count, so a spot whose text was changed later
    // is still the same spot. Without one, the content decides; reporter and comment are left out,
    // so two reporters giving the same stamp, call, frequency and mode make one key.
    if (!ident.empty()) return SpotKey{source, ident, {}, {}, {}, {}};
    return SpotKey{source, {}, stamp, call, freq, mode};
}

// ---- conditions ------------------------------------------------------------------------------------

bool valid_token(std::string_view token, TokenKind kind) {
    if (kind == TokenKind::code) {
        // Five digits and a capital letter, such as "12345A"; otherwise four to six digits.
        if (token.size() == 6 && is_upper(token.back())) return dates::is_digits(token.substr(0, 5));
        return (token.size() == 4 || token.size() == 5 || token.size() == 6) && dates::is_digits(token);
    }
    // Slashes may only separate non-empty parts: a slash at either end is refused here, a doubled
    // one in the loop.
    if (token.empty() || token.front() == '/' || token.back() == '/') return false;
    bool letter = false, digit = false;
    char previous = '\0';
    for (char c : token) {
        if (c == '/') {
            if (previous == '/') return false;
        } else if (is_upper(c)) {
            letter = true;
        } else if (dates::is_digit(c)) {
            digit = true;
        } else {
            return false;
        }
        previous = c;
    }
    // Letters alone or digits alone do not make a callsign. Lower case has been refused above, so
    // callers convert to upper case first.
    return letter && digit;
}

std::vector<std::string> parse_conditions(std::string_view typed, TokenKind kind) {
    // NFKC turns full-width letters, digits and commas into their ASCII forms, so input typed with
    // a Japanese input method splits and validates like plain ASCII.
    const std::string normal = text::to_upper(text::nfkc(typed));
    std::vector<std::string> values;
    std::vector<std::string> bad;
    std::unordered_set<std::string> seen;
    std::size_t from = 0;
    while (from <= normal.size()) {
        // Without a further comma the entry runs to the end of the text, and `from` then lands one
        // past it, which ends the loop.
        const std::size_t comma = std::min(normal.find(',', from), normal.size());
        const std::string_view entry = std::string_view(normal).substr(from, comma - from);
        from = comma + 1;
        std::string token;
        for (std::size_t at = 0; at < entry.size();) {
            const std::size_t start = at;
            // Drops spaces inside an entry too, whole code points at a time: "k 1a" becomes "K1A".
            if (!text::is_space(text::next_code_point(entry, at))) token.append(entry, start, at - start);
        }
        // Empty entries and repeats are skipped without complaint: "k1a,,K1A" gives one value.
        // Malformed entries pass through the same set, so each is reported once.
        if (token.empty() || !seen.insert(token).second) continue;
        (valid_token(token, kind) ? values : bad).push_back(std::move(token));
    }
    // One bad entry rejects the whole input. The message names all bad entries, so the user can
    // correct them in one go.
    if (!bad.empty()) {
        std::string message = "形式を確認してください：";
        for (std::size_t i = 0; i < bad.size(); ++i) message += (i > 0 ? ", " : "") + bad[i];
        throw std::invalid_argument(message + "\n区切りにはカンマを使用してください。");
    }
    return values;
}

bool region_matches(std::string_view wanted, std::string_view actual) {
    const std::string code = upper(text::trim(actual));
    if (code == wanted) return true;
    // A five-digit condition also covers its lettered subdivisions: "12345" matches "12345A" but
    // not "123456". `wanted` is compared as it stands, so it must already be trimmed and in upper
    // case.
    return wanted.size() == 5 && dates::is_digits(wanted) && code.size() == 6 && code.starts_with(wanted) &&
           is_upper(code.back());
}

bool matches(const Spot& spot, const std::vector<std::string>& calls, const std::vector<std::string>& codes) {
    if (!calls.empty()) {
        const std::string base = store::storage::base_station_call(spot.call);
        for (const std::string& call : calls) {
            // A condition with a slash needs the exact callsign; one without also matches the base
            // call of a station that is using a prefix or suffix.
            if (call == spot.call || (call.find('/') == std::string::npos && call == base)) return true;
        }
    }
    // Telnet spots carry no area code, as parse_rbn() leaves it empty, so only a callsign can
    // select them.
    if (spot.source == SOURCE_RBN) return false;
    // An empty list matches nothing, so with no conditions at all no spot is selected.
    return std::any_of(codes.begin(), codes.end(),
                       [&](const std::string& code) { return region_matches(code, spot.code); });
}

void MonitorState::set_filters(std::vector<std::string> new_calls, std::vector<std::string> new_codes) {
    // Only the conditions change. The remembered keys stay, so a spot seen before does not become
    // fresh again through a new filter.
    calls = std::move(new_calls);
    codes = std::move(new_codes);
}

std::vector<Spot> MonitorState::matching(const std::vector<Spot>& spots) const {
    std::vector<Spot> out;
    for (const Spot& spot : spots) {
        if (matches(spot, calls, codes)) out.push_back(spot);
    }
    return out;
}

std::vector<Spot> MonitorState::fresh(const std::vector<Spot>& spots) {
    std::vector<Spot> out;
    for (const Spot& spot : spots) {
        SpotKey key = spot.key();
        // The insertion is also the test for a repeat, which covers duplicates within one batch.
        // Seeing a key again does not renew its place in the queue.
        if (!keys_.insert(key).second) continue;
        order_.push_back(std::move(key));
        out.push_back(spot);
        if (order_.size() > MAX_SEEN) {
            // The set and the queue hold the same keys. The key is removed from the set first,
            // because the reference to the front is gone after pop_front().
            keys_.erase(order_.front());
            order_.pop_front();
        }
    }
    return out;
}

// ---- the poll gate ---------------------------------------------------------------------------------

// Never destroyed: a polling worker left to end by itself at exit may still use it.
PollGate& POLL_GATE = *new PollGate;

PollGate::PollGate(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return steady_clock::now(); })) {}

bool PollGate::claim() { return claim(clock_()); }

bool PollGate::claim(steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Test and reservation happen under one lock, so of two threads asking at once only one gets
    // the poll. The interval is used up however the poll ends.
    if (now < next_at_) return false;
    next_at_ = now + MIN_INTERVAL;
    return true;
}

double PollGate::remaining() const {
    // The clock is read before locking, so a supplied clock function does not run while the mutex
    // is held.
    const steady_clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    return std::max(0.0, duration<double>(next_at_ - now).count());
}

void PollGate::failed(std::int64_t retry_after) {
    constexpr std::int64_t ONE_DAY = 86'400;
    const steady_clock::time_point now = clock_();
    std::lock_guard lock(mutex_);
    ++failures_;
    // The count was raised just above, so the wait is 2, 4, 8 and then 16 times the minimum
    // interval; the cap at 4 keeps it there.
    const std::int64_t backoff = MIN_INTERVAL.count() << std::min(failures_, 4);
    // The server's wish is honoured up to one day, so 200000 seconds count as 86400. A zero or
    // negative value has no effect, since the backoff is larger.
    const seconds delay{std::max(backoff, std::min(retry_after, ONE_DAY))};
    // The later moment wins, so a failure cannot bring forward a poll that is already set for
    // later.
    next_at_ = std::max(next_at_, now + delay);
}

void PollGate::succeeded() {
    std::lock_guard lock(mutex_);
    // Only the backoff starts over. The next permitted moment stays as claim() set it, so the
    // minimum interval still applies after a success.
    failures_ = 0;
}

int PollGate::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

// ---- frequency ------------------------------------------------------------------------------------

std::string frequency_text(std::string_view value) {
    // Works on decimal digits throughout, without floating point, so the result keeps the exact
    // value and any trailing zeros of a fraction. Commas are taken as thousands separators:
    // "7,012.50" gives "7012.50".
    std::string cleaned(value);
    std::erase(cleaned, ',');
    const std::string s(text::trim(cleaned));
    const auto not_a_number = [&s] { return std::invalid_argument("周波数が不正です: " + s); };
    const auto bad_value = [] { return std::invalid_argument("周波数が不正です"); };

    std::string_view rest = s;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // Infinities and NaNs (with an optional payload) read as numbers, but as no frequency.
    const std::string word = upper(rest);
    if (word == "INF" || word == "INFINITY" ||
        (word.starts_with("NAN") && (word.size() == 3 || dates::is_digits(word.substr(3)))) ||
        (word.starts_with("SNAN") && (word.size() == 4 || dates::is_digits(word.substr(4))))) {
        throw bad_value();
    }
    std::size_t i = 0;
    while (i < rest.size() && dates::is_digit(rest[i])) ++i;
    const std::string_view whole = rest.substr(0, i);
    std::string_view fraction;
    if (i < rest.size() && rest[i] == '.') {
        const std::size_t start = ++i;
        while (i < rest.size() && dates::is_digit(rest[i])) ++i;
        fraction = rest.substr(start, i - start);
    }
    // One side of the point may be empty, as in ".5" or "7012.", but not both.
    if (whole.empty() && fraction.empty()) throw not_a_number();
    long exponent = 0;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        std::string_view digits = rest.substr(i + 1);
        bool exponent_negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            exponent_negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        if (!dates::is_digits(digits)) throw not_a_number();
        // A frequency never needs more; an absurd exponent is no frequency either.
        if (digits.size() > 4) throw bad_value();
        // At most four digits reach this call, so the exponent stays within 9999, and with it the
        // number of zeros added below.
        std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        if (exponent_negative) exponent = -exponent;
        i = rest.size();
    }
    if (i != rest.size()) throw not_a_number();

    // From here the value is the coefficient times ten to the exponent. "1.4e1" gives coefficient
    // "14" and exponent 1 - 1 = 0, hence "14".
    std::string coefficient = std::string(whole) + std::string(fraction);
    const std::size_t first = coefficient.find_first_not_of('0');
    // Zero and negative values are refused only after the syntax has been checked, so malformed
    // text gets the message that quotes it.
    if (first == std::string::npos || negative) throw bad_value();
    coefficient.erase(0, first);
    exponent -= static_cast<long>(fraction.size());

    if (exponent >= 0) return coefficient + std::string(static_cast<std::size_t>(exponent), '0');
    // The number of coefficient digits before the point. "7012.5" has coefficient "70125" and
    // exponent -1, so the point goes after 4 digits.
    const long point = static_cast<long>(coefficient.size()) + exponent;
    if (point > 0) {
        coefficient.insert(static_cast<std::size_t>(point), ".");
        return coefficient;
    }
    // The value is below one: "0.05" leaves coefficient "5" and exponent -2, so point is -1 and
    // one zero goes in front of the 5.
    return "0." + std::string(static_cast<std::size_t>(-point), '0') + coefficient;
}

// ---- the domestic document ---------------------------------------------------------------------------

namespace {

// The fields of one domestic "Spot" element; the first occurrence of each path counts.
enum Field : std::size_t {
    CALL,
    DATE,
    TIME,
    ZONE,
    FREQ,
    MODE,
    CODE,
    QTH1,
    QTH2,
    QTH3,
    REPORTER,
    MESSAGE,
    // The number of fields, which sizes the arrays of RawSpot, so it has to stay last.
    FIELDS
};

struct RawSpot {
    std::string ident;
    std::array<std::string, FIELDS> values;
    // Tells an element that was present but empty from one that was absent: the first occurrence
    // counts even when it has no text.
    std::array<bool, FIELDS> found{};
};

// Which child of the current Spot the parser is inside: `other` is a child of a different name,
// `none` is outside such a child.
enum class Station { none, spot_station, report_station, other };

std::optional<Field> child_field(std::string_view name) {
    if (name == "Date") return DATE;
    if (name == "Time") return TIME;
    if (name == "TimeZone") return ZONE;
    if (name == "Freq") return FREQ;
    if (name == "Mode") return MODE;
    if (name == "Message") return MESSAGE;
    return std::nullopt;
}

// The same name means different things by parent: CallSign is the spotted station under
// SpotStation but the reporter under ReportStation.
std::optional<Field> station_field(Station station, std::string_view name) {
    if (station == Station::spot_station) {
        if (name == "CallSign") return CALL;
        if (name == "QthID") return CODE;
        if (name == "QthName1") return QTH1;
        if (name == "QthName2") return QTH2;
        if (name == "QthName3") return QTH3;
    } else if (station == Station::report_station && name == "CallSign") {
        return REPORTER;
    }
    return std::nullopt;
}

// Collects the Spot elements while the parser checks the whole document; nothing is judged before
// the document has parsed, so a malformed document fails as malformed wherever the fault lies.
struct Collector : store::kit::xml::Handler {
    std::string root;
    // 1 is the root, 2 a Spot, 3 its direct children and 4 the fields inside a station element.
    // start() raises it before use and end() lowers it last, so both see the same number for one
    // element.
    int depth = 0;
    std::size_t spot_count = 0;
    bool in_spot = false;
    Station station = Station::none;
    std::vector<RawSpot> spots;
    // The element whose leading text is being read (before its first child), and the Message element
    // whose whole text is being read.
    int text_depth = 0;
    Field text_field = CALL;
    int message_depth = 0;

    bool start(std::string_view name, const std::vector<store::kit::xml::Attribute>& attributes) override {
        ++depth;
        // A child element ends the leading text for good; text after the child is not added.
        if (text_depth != 0 && depth > text_depth) text_depth = 0;
        if (depth == 1) {
            root = name;
            return true;
        }
        if (depth == 2) {
            // The count rises only for elements named Spot. Those beyond the limit are not
            // collected, but the parser still checks them as part of the document.
            in_spot = name == "Spot" && ++spot_count <= MAX_LOCAL_SPOTS;
            if (in_spot) {
                RawSpot& spot = spots.emplace_back();
                for (const auto& a : attributes) {
                    if (a.name == "ID") {
                        // A Spot without this attribute keeps an empty identifier, and Spot::key()
                        // then uses the content instead.
                        spot.ident = a.value;
                        break;
                    }
                }
            }
            return true;
        }
        if (!in_spot) return true;
        std::optional<Field> field;
        if (depth == 3) {
            station = name == "SpotStation"     ? Station::spot_station
                      : name == "ReportStation" ? Station::report_station
                                                : Station::other;
            field = child_field(name);
        } else if (depth == 4) {
            field = station_field(station, name);
        }
        if (!field) return true;
        RawSpot& spot = spots.back();
        if (spot.found[*field]) return true;
        spot.found[*field] = true;
        if (*field == MESSAGE) {
            // Message is followed until its own end tag, so text inside nested elements is
            // included as well.
            message_depth = depth;
        } else {
            text_depth = depth;
            text_field = *field;
        }
        return true;
    }

    bool end(std::string_view) override {
        if (depth == text_depth) text_depth = 0;
        if (depth == message_depth) message_depth = 0;
        if (depth == 3) station = Station::none;
        if (depth == 2) in_spot = false;
        --depth;
        return true;
    }

    bool text(std::string_view s) override {
        // Appended, not assigned, because an XML parser may deliver the text of one element in
        // several pieces.
        if (message_depth != 0) spots.back().values[MESSAGE].append(s);
        if (text_depth != 0 && depth == text_depth) spots.back().values[text_field].append(s);
        return true;
    }
};

// The declared encoding: "encoding=" and a quoted name within the first 160 bytes, read as ASCII.
std::optional<std::string> declared_encoding(std::string_view raw) {
    std::string head;
    for (char c : raw.substr(0, 160)) {
        // Leaves out non-ASCII bytes, a byte order mark among them. Positions below therefore
        // refer to `head`, not to `raw`.
        if (static_cast<unsigned char>(c) < 0x80) head.push_back(c);
    }
    const std::size_t at = head.find("encoding=");
    if (at == std::string::npos) return std::nullopt;
    // Nine is the length of "encoding=".
    const std::size_t open = at + 9;
    if (open >= head.size() || (head[open] != '"' && head[open] != '\'')) return std::nullopt;
    const std::size_t close = head.find_first_of("\"'", open + 1);
    if (close == std::string::npos || close == open + 1) return std::nullopt;
    return text::ascii_lower(std::string_view(head).substr(open + 1, close - open - 1));
}

std::string decode_document(std::string_view raw) {
    // A document that declares nothing is read as UTF-8, the XML default.
    const std::string encoding = declared_encoding(raw).value_or("utf-8");
    if (encoding == "shift_jis" || encoding == "shift-jis" || encoding == "sjis") {
        std::optional<std::string> decoded = text::cp932_to_utf8(raw);
        if (!decoded) throw std::invalid_argument("国内スポットの文字を" + encoding + "として読めません");
        // The move is written out because *decoded is only a part of the local variable and would
        // otherwise be copied.
        return std::move(*decoded);
    }
    if (encoding == "utf-8" || encoding == "utf8" || encoding == "utf-8-sig") {
        if (!text::valid_utf8(raw))
            throw std::invalid_argument("国内スポットの文字を" + encoding + "として読めません");
        // The byte order mark is no part of the document text handed to the parser.
        if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
        return std::string(raw);
    }
    throw std::invalid_argument("未対応のXML文字コード: " + encoding);
}

std::vector<RawSpot> collect_spots(const std::string& document) {
    // The text is UTF-8 now, whatever its declaration says.
    namespace xml = store::kit::xml;
    Collector collector;
    // The errors of the parser are judged before the root name, and each one throws, so no spots
    // from a partly read document get out.
    const xml::Result result = xml::parse(document, collector);
    switch (result.outcome) {
        case xml::Outcome::doctype:
            throw std::invalid_argument("DTDを含むXMLには対応しません");
        case xml::Outcome::entity:
            throw std::invalid_argument("外部・独自エンティティを含むXMLには対応しません");
        case xml::Outcome::malformed:
            throw std::invalid_argument("国内スポットのXMLを解析できません: " + result.message + "（" +
                                        std::to_string(result.line) + "行目）");
        case xml::Outcome::stopped:
        case xml::Outcome::ok:
            break;
    }
    if (collector.root != "List") throw std::invalid_argument("国内スポットの応答形式がListではありません");
    return std::move(collector.spots);
}

// A zone "+H:MM" or "-HH:MM" as minutes east of UTC; below a day.
minutes zone_offset(const std::string& zone) {
    static const Regex pattern(R"(([+-])([0-9]{1,2}):([0-9]{2}))");
    const auto m = pattern.full_match(zone);
    if (!m) throw std::invalid_argument("不明なタイムゾーン: " + zone);
    // The pattern admits at most two digits here, so stoi can neither fail nor overflow.
    const int hours = std::stoi(std::string((*m)[2]));
    const int mins = std::stoi(std::string((*m)[3]));
    const int total = hours * 60 + mins;
    if (total >= 24 * 60) throw std::invalid_argument("不明なタイムゾーン: " + zone);
    // The sign covers hours and minutes together: "-03:30" is -210 minutes.
    return minutes((*m)[1] == "-" ? -total : total);
}

// "YYYY-MM-DD" "T" "HH[:MM[:SS[.f...]]]" read as a local date-time in microseconds.
local_time<microseconds> local_date_time(const std::string& value) {
    static const Regex pattern(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?)?)");
    const auto bad = [&value] { return std::invalid_argument("国内スポットの日時が不正です: " + value); };
    const auto m = pattern.full_match(value);
    if (!m) throw bad();
    const auto number = [&m](std::size_t group) {
        // Groups left out count as zero, so a time of "12" means 12:00:00.
        return m->matched(group) ? std::stoi(std::string((*m)[group])) : 0;
    };
    const year_month_day date{year{number(1)}, month{static_cast<unsigned>(number(2))},
                              day{static_cast<unsigned>(number(3))}};
    if (!date.ok() || number(1) < 1 || number(4) > 23 || number(5) > 59 || number(6) > 59) throw bad();
    std::string fraction(m->matched(7) ? (*m)[7] : std::string_view());
    // Pads or cuts the fraction to six digits, which makes it microseconds: "5" becomes "500000",
    // "1234567" becomes "123456", and no fraction becomes all zeros.
    fraction.resize(6, '0');
    return local_days(date) + hours(number(4)) + minutes(number(5)) + seconds(number(6)) +
           microseconds(std::stol(fraction));
}

std::optional<Spot> to_spot(RawSpot& raw) {
    auto value = [&raw](Field field) { return std::string(text::trim(raw.values[field])); };
    Spot spot;
    spot.call = upper(value(CALL));
    // An unusable callsign drops only this row. A bad zone, date or frequency further down throws
    // instead, which ends parse_local() for the whole document.
    if (!valid_token(spot.call, TokenKind::call)) return std::nullopt;
    std::string date = value(DATE);
    std::replace(date.begin(), date.end(), '/', '-');
    std::string zone = value(ZONE);
    // Without a zone the time counts as Japanese time.
    if (zone.empty()) zone = "+9:00";
    const minutes offset = zone_offset(zone);
    // Local time minus its offset is UTC: 08:30 at +9:00 becomes 23:30 of the day before.
    const sys_time<microseconds> moment{local_date_time(date + "T" + value(TIME)).time_since_epoch() -
                                        offset};
    const int utc_year = static_cast<int>(year_month_day(floor<days>(moment)).year());
    // Checked after the shift, since the offset can carry a moment at either end across the year
    // limit, and utc_stamp() writes four-digit years.
    if (utc_year < 1 || utc_year > 9999) throw std::invalid_argument("国内スポットの日時が不正です: " + date);
    spot.source = SOURCE_LOCAL;
    spot.ident = std::move(raw.ident);
    spot.stamp = utc_stamp(moment);
    // Passed untrimmed, because frequency_text() trims for itself.
    spot.freq = frequency_text(raw.values[FREQ]);
    spot.mode = value(MODE);
    spot.code = upper(value(CODE));
    for (Field part : {QTH1, QTH2, QTH3}) {
        const std::string name = value(part);
        // Empty name parts are skipped, so the joined place name gets no doubled or trailing
        // spaces.
        if (name.empty()) continue;
        if (!spot.qth.empty()) spot.qth += ' ';
        spot.qth += name;
    }
    spot.reporter = value(REPORTER);
    // Unlike the other fields, the message keeps its surrounding white space.
    spot.comment = std::move(raw.values[MESSAGE]);
    return spot;
}

}  // namespace

std::vector<Spot> parse_local(std::string_view raw) {
    // Tested on the raw bytes, before any decoding or parsing work is spent on them.
    if (raw.size() > net::MAX_BYTES) throw std::invalid_argument("応答が2MBを超えています");
    const std::string document = decode_document(raw);
    // Searches the decoded text, so the result does not depend on the encoding the document came
    // in.
    if (store::kit::xml::declares(document, "ENTITY"))
        throw std::invalid_argument("外部・独自エンティティを含むXMLには対応しません");
    std::vector<RawSpot> rows = collect_spots(document);
    std::vector<Spot> out;
    out.reserve(rows.size());
    for (RawSpot& row : rows) {
        if (std::optional<Spot> spot = to_spot(row)) out.push_back(std::move(*spot));
    }
    return out;
}

std::vector<Spot> fetch_local(const net::Opener* opener, std::string_view url,
                              std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
    // Checked before any request is made. Download and parse errors both reach the caller as
    // exceptions.
    if (!url.starts_with("https://"))
        throw std::invalid_argument("国内スポットの取得先はHTTPSのURLにしてください: " + std::string(url));
    return parse_local(net::request_bytes(url, LOCAL_ACCEPT, opener, timeout, {}, cancel));
}

// ---- telnet "DX de" lines -----------------------------------------------------------------------------

namespace {

// `word` standing in `s` as a whole word: no letter, digit or underscore of any script next to it.
bool has_word(std::string_view s, std::string_view word) {
    const auto word_char = [](char32_t cp) { return cp == U'_' || text::is_alnum(cp); };
    for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
        // A copy, since prev_code_point() moves the position it is given while `at` is still
        // needed for the search.
        std::size_t before = at;
        // A hit inside a longer word does not end the search: in "XCW CW" the first is passed over
        // and the second found.
        if (before > 0 && word_char(text::prev_code_point(s, before))) continue;
        std::size_t after = at + word.size();
        if (after < s.size() && word_char(text::next_code_point(s, after))) continue;
        return true;
    }
    return false;
}

}  // namespace

std::optional<Spot> parse_rbn(std::string_view line, system_clock::time_point now) {
    // The groups are reporter, frequency, callsign, comment and time. In "DX de NODE-#: 14025.0
    // CALL CW 20 dB 1234Z" they are "NODE-#", "14025.0", "CALL", "CW 20 dB" and "1234". The
    // comment matches as little as possible, so it ends at the first fitting time.
    static const Regex pattern(R"(DX de\s+(\S+):\s*([0-9.]+)\s+(\S+)\s+(.*?)\s+([0-9]{4})Z\b)");
    const auto m = pattern.search(line);
    if (!m) return std::nullopt;
    Spot spot;
    spot.call = upper((*m)[3]);
    if (!valid_token(spot.call, TokenKind::call)) return std::nullopt;
    const std::string_view hhmm = (*m)[5];
    // The pattern guarantees four ASCII digits, so plain subtraction is enough; only the range
    // still needs a test.
    const int hour = (hhmm[0] - '0') * 10 + (hhmm[1] - '0');
    const int minute = (hhmm[2] - '0') * 10 + (hhmm[3] - '0');
    if (hour > 23 || minute > 59) return std::nullopt;
    try {
        spot.freq = frequency_text((*m)[2]);
    } catch (const std::invalid_argument&) {
        // A lone "." or a zero from one remote node is no spot; it must not end the connection.
        return std::nullopt;
    }
    // The line gives only hours and minutes, so today's UTC date is assumed and then moved by a
    // day if that lands more than twelve hours from now. At 00:05 a spot marked 2358Z belongs to
    // yesterday; at 23:59 one marked 0001Z belongs to tomorrow.
    sys_seconds stamp = floor<days>(now) + hours(hour) + minutes(minute);
    if (stamp > now + hours(12)) {
        stamp -= days(1);
    } else if (stamp < now - hours(12)) {
        stamp += days(1);
    }
    spot.source = SOURCE_RBN;
    spot.stamp = utc_stamp(stamp);
    const std::string_view comment = (*m)[4];
    // The first mode in this order that stands as a whole word in the comment wins. With none of
    // them the mode stays empty.
    for (std::string_view mode : {"CW", "RTTY", "FT8", "FT4"}) {
        if (has_word(comment, mode)) {
            spot.mode = mode;
            break;
        }
    }
    spot.reporter = (*m)[1];
    spot.comment = comment;
    return spot;
}

}  // namespace kavlo::radio
