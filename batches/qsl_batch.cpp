// The QSL receipt batch: the receipt list, matching and the decision rows.

#include "batches/qsl_batch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "batches/licence_lookup.h"
#include "platform/files.h"
#include "store/kit/dates.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"
#include "store/refdata/locations.h"
#include "store/storage/logbook_sources.h"
#include "store/storage/repository.h"

namespace kavlo::batches::qsl {

namespace fs = std::filesystem;
namespace text = store::kit::text;
namespace marks = store::logfile::qsl_marks;
using store::kit::ExternalChange;
using store::kit::StorageError;
using store::logfile::QSO;
using store::logfile::QsoField;

namespace {

// Counts the minutes since 1970-01-01 00:00 by plain calendar arithmetic, with no time zone:
// 1970-01-02 00:05 is 1 * 1440 + 5 = 1445. The date must be a real one, because nothing is checked
// here; both callers in use for input check it first.
Minute minute_of(int year, int month, int day, int hour, int minute) {
    using namespace std::chrono;
    const sys_days days{year_month_day{std::chrono::year{year},
                                       std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}};
    return static_cast<Minute>(days.time_since_epoch().count()) * 1440 + hour * 60 + minute;
}

// The last minute a stamp may name: 9999-12-31 23:59.
Minute last_minute() {
    // Computed on the first call and kept, as interpret asks for it once per well-formed line.
    static const Minute last = minute_of(9999, 12, 31, 23, 59);
    return last;
}

// ---- tokens of a line ----

bool digits(std::string_view s, std::size_t from, std::size_t n) {
    // The bounds test comes first, so a caller may ask about a range that runs past the end and
    // simply gets false.
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (!store::kit::dates::is_digit(s[i])) return false;
    return true;
}

// Four, five or six digits, or five digits and a capital letter such as "12345A". Only A to Z is
// tested because tokens_of has already upper-cased the line. A bare "1230" is therefore a code and
// not a time, which needs its colon.
bool is_code_token(std::string_view t) {
    if ((t.size() == 4 || t.size() == 6 || t.size() == 5) && digits(t, 0, t.size())) return true;
    return t.size() == 6 && digits(t, 0, 5) && t[5] >= 'A' && t[5] <= 'Z';
}

// Year, month, day of "YYYY[-/]M[M][-/]D[D]".
std::optional<std::array<int, 3>> date_token(std::string_view t) {
    // "2024-1-5" is the shortest form, eight characters, so the size test also makes the reads up
    // to t[4] valid. The two separators are tested independently, so "2024-1/5" passes as well.
    // Whether the month and day exist is left to interpret.
    if (t.size() < 8 || !digits(t, 0, 4) || (t[4] != '-' && t[4] != '/')) return std::nullopt;
    std::size_t at = 5, len = 0;
    while (at + len < t.size() && store::kit::dates::is_digit(t[at + len])) ++len;
    // The digit run must end at a second separator with something still in range: "2024-123-4" has
    // a run of three and is refused, and "2024-0105" runs to the end without a separator.
    if (len < 1 || len > 2 || at + len >= t.size() || (t[at + len] != '-' && t[at + len] != '/'))
        return std::nullopt;
    const int month = store::kit::dates::number(t, at, len);
    const std::size_t day_at = at + len + 1;
    const std::size_t day_len = t.size() - day_at;
    // The day is everything after the second separator, so a trailing character such as the "x" in
    // "2024-01-5x" refuses the token instead of being ignored.
    if (day_len < 1 || day_len > 2 || !digits(t, day_at, day_len)) return std::nullopt;
    return std::array<int, 3>{store::kit::dates::number(t, 0, 4), month,
                              store::kit::dates::number(t, day_at, day_len)};
}

// One or two digits, a colon and exactly two digits: "9:05" passes, "12:345" and "12:3" do not.
// "25:99" passes too, because the hour and minute ranges are checked by the callers.
std::optional<std::array<int, 2>> time_token(std::string_view t) {
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || t.size() != colon + 3)
        return std::nullopt;
    if (!digits(t, 0, colon) || !digits(t, colon + 1, 2)) return std::nullopt;
    return std::array<int, 2>{store::kit::dates::number(t, 0, colon),
                              store::kit::dates::number(t, colon + 1, 2)};
}

// Capital letters, digits and slashes, with at least one letter and one digit. A slash may stand
// neither at an end nor next to another, so "JA1ABC/1" passes while "JA1ABC/" and "JA1ABC//1"
// fail.
bool is_call_token(std::string_view t) {
    if (t.empty() || t.front() == '/' || t.back() == '/') return false;
    bool letter = false, digit = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= 'A' && c <= 'Z') {
            letter = true;
        } else if (c >= '0' && c <= '9') {
            // t[i - 1] is read only when c is a slash, and the first character is known not to be
            // one, so the index cannot fall below zero.
            digit = true;
        } else if (c != '/' || t[i - 1] == '/') {
            return false;
        }
    }
    return letter && digit;
}

// NFKC turns full-width letters, digits and spaces into their ASCII forms before the split, so a
// line typed in full-width characters gives the same tokens as a half-width one. The token tests
// rely on this and on the upper-casing.
std::vector<std::string> tokens_of(std::string_view line) {
    const std::string upper = text::to_upper(text::trim(text::nfkc(line)));
    std::vector<std::string> out;
    std::size_t pos = 0;
    std::string current;
    while (pos < upper.size()) {
        const char32_t cp = text::next_code_point(upper, pos);
        if (text::is_space(cp)) {
            if (!current.empty()) out.push_back(std::move(current));
            // Brings the moved-from string back to a known empty state; a run of several spaces
            // then adds no empty tokens.
            current.clear();
        } else {
            text::append_utf8(current, cp);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Fills in the entry's stamp, call and code, or else its reason. The fields are set together at
// the very end, so an entry without a stamp is one that failed here, and match and prepare skip it
// on that test alone.
void interpret(Entry& entry, std::string_view zone) {
    const std::vector<std::string> tokens = tokens_of(entry.raw);
    if (tokens.empty()) {
        entry.reason = std::string(EMPTY_LINE_REASON);
        return;
    }
    std::vector<std::array<int, 3>> dates;
    std::vector<std::array<int, 2>> times;
    std::vector<std::string> calls, codes;
    // The tokens may come in any order, since each is recognised by its form. The code test must
    // precede the call test: "12345A" has a letter and digits and would otherwise be taken as a
    // callsign.
    for (const std::string& t : tokens) {
        if (is_code_token(t)) {
            codes.push_back(t);
        } else if (auto d = date_token(t)) {
            dates.push_back(*d);
        } else if (auto h = time_token(t)) {
            times.push_back(*h);
        } else if (is_call_token(t)) {
            calls.push_back(t);
        }
    }
    // Comparing with the number of all tokens is what rejects unknown words, which go into none of
    // the lists. "2024-01-05 12:34 JA1ABC" has three tokens and passes; with "TNX" added it has
    // four but no code, and fails.
    const bool shaped = dates.size() == 1 && times.size() == 1 && calls.size() == 1 &&
                        ((tokens.size() == 3 && codes.empty()) || (tokens.size() == 4 && codes.size() == 1));
    if (!shaped) {
        entry.reason = std::string(SHAPE_REASON);
        return;
    }
    const auto [year, month, day] = dates.front();
    const auto [hour, minute] = times.front();
    // Has to come before minute_of, which takes the date on trust.
    if (!store::kit::dates::is_real_date(year, month, day) || hour > 23 || minute > 59) {
        entry.reason = std::string(VALUE_REASON);
        return;
    }
    Minute stamp = minute_of(year, month, day, hour, minute);
    // Stamps are kept in JST, nine hours ahead of UTC: 2024-01-05 18:30 UTC becomes 2024-01-06
    // 03:30, so the day may change too. Contact times from the log are not shifted, so without
    // this step UTC cards would miss by 540 minutes.
    if (zone == "UTC") stamp += 9 * 60;
    // Only the shift can get here, for example from 9999-12-31 15:00 UTC. The limit keeps the year
    // within the four digits that minute_text writes.
    if (stamp > last_minute()) {
        entry.reason = std::string(VALUE_REASON);
        return;
    }
    entry.stamp = stamp;
    entry.call = calls.front();
    entry.code = codes.empty() ? std::string() : codes.front();
}

// The lines of CP932 bytes: only ASCII controls end a line there (no trail byte is below 0x40).
std::vector<std::string_view> cp932_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        // Made unsigned because bytes above 0x7F may be negative as char, and the range tests
        // below would then miss them.
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t end_len = 0;
        if (c == 0x0D) {
            // CR LF is one line end of two bytes; counted as two, it would add an empty line and
            // shift the number of each later entry.
            end_len = (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0x0A || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) {
            end_len = 1;
        } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            // The second byte is stepped over unread. If a lead byte stood last, the index would
            // pass the end and the loop would stop.
            i += 2;  // a double-byte character
            continue;
        }
        if (end_len == 0) {
            ++i;
            continue;
        }
        lines.push_back(bytes.substr(start, i - start));
        i += end_len;
        start = i;
    }
    // Text after the last line end is a line of its own, but a final line end adds none: "A\n"
    // gives one line and "A\n\n" gives two.
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// The views point into the caller's bytes, which must outlive them. A cheap test of one byte
// spares most positions the full boundary check, whose result is the boundary's length in bytes,
// or zero.
std::vector<std::string_view> utf8_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t end_len =
            text::may_begin_line_boundary(bytes[i]) ? text::line_boundary_at(bytes, i) : 0;
        if (end_len == 0) {
            ++i;
            continue;
        }
        lines.push_back(bytes.substr(start, i - start));
        i += end_len;
        start = i;
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

}  // namespace

// The reverse of minute_of, as "YYYY-MM-DD HH:MM". match compares its first ten characters with a
// contact's date, so the date form must stay the same as the log's.
std::string minute_text(Minute minute) {
    using namespace std::chrono;
    // Rounds down for minutes before 1970 too, where plain division would round towards zero.
    // Minute -1 gives -((1 + 1439) / 1440) = day -1 and minute 1439 of that day, which is
    // 1969-12-31 23:59.
    const long long day_count = minute >= 0 ? minute / 1440 : -((-minute + 1439) / 1440);
    const Minute in_day = minute - day_count * 1440;
    const year_month_day ymd{sys_days{days{day_count}}};
    return store::kit::dates::fixed_digits(static_cast<int>(ymd.year()), 4) + "-" +
           store::kit::dates::fixed_digits(static_cast<unsigned>(ymd.month()), 2) + "-" +
           store::kit::dates::fixed_digits(static_cast<unsigned>(ymd.day()), 2) + " " +
           store::kit::dates::fixed_digits(in_day / 60, 2) + ":" +
           store::kit::dates::fixed_digits(in_day % 60, 2);
}

// Stricter than the card's side: the date must be ten characters and the time five, so "9:05" is
// refused here although time_token accepts it. No zone shift is applied. A contact that gives
// nothing here is left out of the matching.
std::optional<Minute> contact_minute(std::string_view date, std::string_view time) {
    const auto day = store::kit::dates::iso_date_prefix(date);
    const auto clock = time_token(time);
    if (!day || date.size() != 10 || !clock || time.size() != 5) return std::nullopt;
    const auto [hour, minute] = *clock;
    if (hour > 23 || minute > 59) return std::nullopt;
    return minute_of(static_cast<int>(day->year()), static_cast<int>(static_cast<unsigned>(day->month())),
                     static_cast<int>(static_cast<unsigned>(day->day())), hour, minute);
}

std::optional<Minute> contact_minute(const QSO& qso) { return contact_minute(qso.date, qso.time); }

std::optional<Minute> contact_minute(const Hit& hit) {
    return contact_minute(hit.field(QsoField::date), hit.field(QsoField::time));
}

// Turns the list into one entry per line, blank and malformed lines included, so that an entry's
// number is its line in the file, counted from 1. Only an unknown zone or encoding, or undecodable
// bytes, throw; a bad line just carries its reason.
std::vector<Entry> read_entries(std::string_view data, std::string_view zone, std::string_view encoding) {
    if (zone != "JST" && zone != "UTC") throw StorageError(std::string(ZONE_MESSAGE));
    if (encoding != "utf-8-sig" && encoding != "cp932") throw StorageError(std::string(ENCODING_MESSAGE));
    const bool cp932 = encoding == "cp932";
    if (!cp932 && data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    // The whole text is checked before it is split, so a single undecodable byte refuses the list
    // instead of leaving one damaged line among good ones.
    if (cp932 ? !text::cp932_to_utf8(data) : !text::valid_utf8(data))
        throw StorageError(std::string(UNDECODABLE_MESSAGE));
    const std::vector<std::string_view> lines = cp932 ? cp932_lines(data) : utf8_lines(data);
    std::vector<Entry> entries;
    entries.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Entry entry;
        entry.number = static_cast<int>(i + 1);
        // The undecoded bytes are kept beside the text, since decoding CP932 and folding the
        // tokens lose the original form.
        entry.raw_bytes = std::string(lines[i]);
        entry.raw = cp932 ? text::cp932_to_utf8(lines[i]).value_or(std::string()) : std::string(lines[i]);
        interpret(entry, zone);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---- matching --------------------------------------------------------------------------------------

std::pair<std::string, int> identity(const Hit& hit) { return {store::kit::path_utf8(hit.path()), hit.line}; }

// std::to_string writes no plus sign, so it is added for positive values: 3 gives "+3", 0 gives
// "0" and -2 gives "-2".
std::string signed_text(long long value) {
    return value > 0 ? "+" + std::to_string(value) : std::to_string(value);
}

// Positive when the log has the contact later than the card: card 12:00 and log 12:03 give 3.
// Nothing when either side has no valid minute.
std::optional<long long> delta_minutes(const Entry& entry, const Hit& hit) {
    if (!entry.stamp) return std::nullopt;
    const auto at = contact_minute(hit);
    if (!at) return std::nullopt;
    return *at - *entry.stamp;
}

namespace {

// The four strings joined in this order give back the whole call; portable keeps its leading
// slash.
struct CallParts {
    std::string prefix, area, suffix, portable;
};

// "7K1ABC/1" becomes "7K", "1", "ABC" and "/1". The area is the last digit before the closing
// letters, so a digit further forward stays in the prefix. A base of another form, such as one
// ending in a digit, goes whole into the prefix.
CallParts call_parts(const std::string& call) {
    CallParts parts;
    const std::size_t slash = call.find('/');
    std::string base = call.substr(0, slash);
    if (slash != std::string::npos) parts.portable = call.substr(slash);
    // prefix (letters and digits, as long as possible), one digit, one or more letters to the end.
    std::size_t letters = 0;
    while (letters < base.size() && base[base.size() - 1 - letters] >= 'A' &&
           base[base.size() - 1 - letters] <= 'Z')
        ++letters;
    const bool alnum = std::all_of(base.begin(), base.end(),
                                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    // The size test guarantees a character before the letters; without it a base of letters alone
    // would make digit_at wrap round below zero.
    if (alnum && letters > 0 && base.size() >= letters + 1) {
        const std::size_t digit_at = base.size() - letters - 1;
        if (base[digit_at] >= '0' && base[digit_at] <= '9') {
            parts.prefix = base.substr(0, digit_at);
            parts.area = base.substr(digit_at, 1);
            parts.suffix = base.substr(digit_at + 1);
            return parts;
        }
    }
    parts.prefix = base;
    return parts;
}

}  // namespace

// Names each part in which two calls differ, joined by " / ". Since the parts add up to the whole
// call, unequal calls differ in at least one and the text is not empty. match compares the result
// with the text for equal calls, so that wording must be changed in both places.
std::string call_difference(std::string_view expected, std::string_view actual) {
    const std::string a = text::to_upper(text::trim(expected));
    const std::string b = text::to_upper(text::trim(actual));
    if (a == b) return "同一コール";
    const CallParts x = call_parts(a), y = call_parts(b);
    std::vector<std::string> out;
    const auto shown = [](const std::string& v, const char* empty) {
        return v.empty() ? std::string(empty) : v;
    };
    if (x.prefix != y.prefix)
        out.push_back("プリフィックス差 " + shown(x.prefix, "(空欄)") + " ↔ " + shown(y.prefix, "(空欄)"));
    if (x.area != y.area)
        out.push_back("エリア数字差 " + shown(x.area, "(なし)") + " ↔ " + shown(y.area, "(なし)"));
    if (x.suffix != y.suffix)
        out.push_back("サフィックス差 " + shown(x.suffix, "(なし)") + " ↔ " + shown(y.suffix, "(なし)"));
    if (x.portable != y.portable)
        out.push_back("移動表記差 " + shown(x.portable, "(なし)") + " ↔ " + shown(y.portable, "(なし)"));
    std::string joined;
    for (const std::string& part : out) joined += (joined.empty() ? "" : " / ") + part;
    return joined;
}

std::vector<fs::path> scope_files(const store::storage::Repository& repo, std::string_view own) {
    std::vector<fs::path> out;
    const std::string base = text::to_upper(own);
    for (const fs::path& path : store::storage::amateur_log_files(repo)) {
        const auto id = store::storage::file_identity(path);
        if (!id) continue;
        // The slash is part of the comparison so that "JA1ABC" takes in "JA1ABC/1" but not the
        // different station "JA1ABCD".
        if (id->station == base || id->station.starts_with(base + "/")) {
            std::error_code error;
            fs::path resolved = fs::weakly_canonical(path, error);
            // prepare uses these paths as keys and looks up each contact's path among them, so the
            // spelling matters. A path that cannot be resolved is kept as it was.
            out.push_back(error ? path : resolved);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The contacts of a run ordered by JST minute, the search's order kept within one minute.
struct Index {
    // hits and minutes run in parallel, ascending by minute. The two maps hold positions in them,
    // also ascending, and the binary searches below depend on that order.
    std::vector<Hit> hits;
    std::vector<Minute> minutes;
    std::unordered_map<std::string, std::vector<std::size_t>> by_call;
    std::unordered_map<std::string, std::vector<std::size_t>> by_base;

    // Positions of list (ascending by minute) within [from, to].
    template <class List, class MinuteOf>
    static std::pair<std::size_t, std::size_t> range(const List& list, MinuteOf minute_of, Minute from,
                                                     Minute to) {
        // Two binary searches give a half-open pair of positions although both time limits are
        // inclusive: for minutes 10, 12, 15 and the limits 10 to 12 the result is 0 and 2.
        const auto lo = std::partition_point(list.begin(), list.end(),
                                             [&](const auto& v) { return minute_of(v) < from; });
        const auto hi =
            std::partition_point(lo, list.end(), [&](const auto& v) { return minute_of(v) <= to; });
        return {static_cast<std::size_t>(lo - list.begin()), static_cast<std::size_t>(hi - list.begin())};
    }

    // All contacts within span minutes either way, whatever their callsign. The hits are copied,
    // so the result does not depend on the index.
    std::vector<Hit> around(Minute at, Minute span) const {
        const auto [lo, hi] = range(
            minutes, [](Minute m) { return m; }, at - span, at + span);
        return {hits.begin() + static_cast<std::ptrdiff_t>(lo),
                hits.begin() + static_cast<std::ptrdiff_t>(hi)};
    }

    std::vector<Hit> of_call(const std::vector<std::size_t>& list, Minute at, Minute span) const {
        const auto [lo, hi] = range(
            list, [this](std::size_t i) { return minutes[i]; }, at - span, at + span);
        std::vector<Hit> out;
        for (std::size_t k = lo; k < hi; ++k) out.push_back(hits[list[k]]);
        return out;
    }

    // The three nearest: by distance, then earlier, path text, line.
    std::vector<std::size_t> nearest(const std::vector<std::size_t>& list, Minute at) const {
        // Works on a copy, because the list in the map must keep its order by minute for later
        // entries.
        std::vector<std::size_t> order = list;
        const auto key = [&](std::size_t i) {
            const Minute d = minutes[i] - at;
            return std::make_tuple(d < 0 ? -d : d, minutes[i], store::kit::path_utf8(hits[i].path()),
                                   hits[i].line);
        };
        // A list may hold fewer than three. At equal distance, say ten minutes either way, the
        // earlier contact comes first; path and line settle the rest, so repeated runs give the
        // same order.
        const std::size_t n = std::min<std::size_t>(3, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                          [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
        order.resize(n);
        return order;
    }
};

// Tries the cases from the surest down: one contact with the exact call within 5 minutes, several
// of them, the same call at another time, the same base call, nothing. Each case sets the reason
// shown to the user, and only the first selects a contact by itself.
void match(Entry& entry, const Index& index) {
    if (!entry.stamp) return;
    const Minute at = *entry.stamp;
    entry.around = index.around(at, 3);
    const auto calls = index.by_call.find(entry.call);
    if (calls != index.by_call.end()) entry.candidates = index.of_call(calls->second, at, 5);
    if (entry.candidates.size() == 1) {
        entry.selected = {entry.candidates.front()};
        entry.pick = 0;
        // Both sides are known to have a minute here: the entry was tested at the top, and prepare
        // indexes no contact without one.
        const long long d = *delta_minutes(entry, entry.candidates.front());
        entry.reason = d == 0 ? std::string("一致") : "一致：時刻差 " + signed_text(d) + "分（許容±5分以内）";
        return;
    }
    if (entry.candidates.size() > 1) {
        entry.reason = "複数候補：±5分以内に" + std::to_string(entry.candidates.size()) + "交信";
        // Nothing is selected among several, so the entry waits for the user's choice.
        entry.nearby = entry.candidates;
        return;
    }
    // Reached only when no contact with the exact call lies within 5 minutes. Contacts of other
    // calls within 3 minutes are offered for assignment by hand, since the card or the log may
    // have the callsign wrong.
    for (const Hit& hit : entry.around)
        if (call_difference(entry.call, hit.field(QsoField::call)) != "同一コール")
            entry.manual_candidates.push_back(hit);
    if (calls != index.by_call.end() && !calls->second.empty()) {
        const auto near = index.nearest(calls->second, at);
        for (std::size_t i : near) entry.nearby.push_back(index.hits[i]);
        const Hit& first = index.hits[near.front()];
        const QSO nearest = first.qso();
        // The day decides the wording, not the distance: a card at 23:58 and a contact at 00:10
        // the next day are 12 minutes apart, yet are reported as a date mismatch.
        if (nearest.date == minute_text(at).substr(0, 10)) {
            entry.reason =
                "未一致：時刻差 " + signed_text(index.minutes[near.front()] - at) + "分（許容±5分超過）";
        } else {
            entry.reason =
                "未一致：コール一致・日付不一致（最も近いログ " + nearest.date + " " + nearest.time + "）";
        }
        return;
    }
    // The exact call is not in the log at all by now, so what the base call finds differs in its
    // portable part: a card for "JA1ABC/1" finds "JA1ABC" or "JA1ABC/3".
    const auto bases = index.by_base.find(entry.call.substr(0, entry.call.find('/')));
    if (bases != index.by_base.end() && !bases->second.empty()) {
        const auto near = index.nearest(bases->second, at);
        for (std::size_t i : near) entry.nearby.push_back(index.hits[i]);
        const Hit& first = index.hits[near.front()];
        const QSO nearest = first.qso();
        entry.reason = "未一致：移動表記違いの可能性（近い候補 " + nearest.call + " " + nearest.date + " " +
                       nearest.time + "）";
        return;
    }
    entry.reason = "未一致：該当QSOなし（コール一致なし）";
}

}  // namespace

// The master's files by identity: the data root's master and its overrides.
class LocationMaster {
  public:
    explicit LocationMaster(fs::path root) : root_(std::move(root)) {}

    // Loads on first use and again once either file's stamp has changed, so a long-lived plan
    // follows edits to the master. The reference is valid until a later call reloads.
    const SuppliedMaster& get() {
        // The stamps are taken before the load. A file changed during the load then differs from
        // the remembered stamps, and the next call reads it again. If the load throws, the old
        // state stays and the next call tries once more.
        const auto now = identity();
        if (!loaded_ || now != identity_) {
            loaded_ = std::make_unique<SuppliedMaster>(store::refdata::locations::load(root_));
            identity_ = now;
        }
        return *loaded_;
    }

  private:
    using Identity = std::pair<std::optional<platform::FileStamp>, std::optional<platform::FileStamp>>;
    Identity identity() const {
        const fs::path db = root_ / "config" / "db";
        return {platform::stamp_of(db / "locations.json"),
                platform::stamp_of(db / "location_overrides.json")};
    }
    fs::path root_;
    std::unique_ptr<SuppliedMaster> loaded_;
    Identity identity_;
};

// Reads the list, takes snapshots of the station's logs, searches them and matches every entry.
// Nothing is written. The plan keeps the snapshots, so what was matched can be told apart from
// what is on disk later.
Plan prepare(store::storage::Repository& repo, const fs::path& source, std::string_view own_text,
             std::string_view zone, std::string_view method, std::string_view encoding) {
    const std::string own = store::logfile::validate_station(text::nfkc(own_text), "");
    // The station is given without a portable suffix because scope_files and the search add its
    // portable forms themselves.
    if (own.find('/') != std::string::npos) throw std::invalid_argument(std::string(PORTABLE_OWN_MESSAGE));
    if (std::find(marks::METHODS.begin(), marks::METHODS.end(), method) == marks::METHODS.end())
        throw StorageError(std::string(METHOD_MESSAGE));
    Plan plan;
    std::error_code error;
    plan.source = fs::weakly_canonical(fs::absolute(source), error);
    if (error) plan.source = fs::absolute(source);
    plan.snapshot = store::storage::Snapshot::read(plan.source);
    if (!plan.snapshot.data) throw StorageError(std::string(NO_LIST_MESSAGE));
    plan.own = own;
    plan.zone = std::string(zone);
    plan.method = std::string(method);
    plan.encoding = std::string(encoding);
    // Parsed from the snapshot and not from a second read, so the entries belong to exactly the
    // bytes the plan keeps.
    plan.entries = read_entries(*plan.snapshot.data, zone, encoding);
    plan.root = repo.root;
    // Only the holder is made here; the master is read when the first entry with a code is
    // decided. Copies of the plan share it.
    plan.master = std::make_shared<LocationMaster>(repo.root);

    // Must precede the search: its contacts are compared with these snapshots below, which reveals
    // a log that changed between the two reads.
    for (const fs::path& path : scope_files(repo, own))
        plan.snapshots[path] = store::storage::Snapshot::read(path);

    store::search::Criteria criteria;
    criteria.own = own;
    criteria.portable = true;
    store::search::Results results = store::search::search(repo, criteria);
    // One unreadable log stops the whole run, because a contact missing from the search would turn
    // up as a false "no match".
    if (!results.problems.empty()) {
        std::string message(LOG_PROBLEMS_MESSAGE);
        for (const std::string& problem : results.problems) message += "\n" + problem;
        throw StorageError(message);
    }
    Index index;
    std::vector<std::pair<Minute, std::size_t>> order;
    order.reserve(results.hits.size());
    // Each file's snapshot is compared once, not once per contact.
    const store::storage::Session* checked = nullptr;
    // Contacts of one file usually follow each other, so the pointer test skips most of them, and
    // the set covers a session that comes up again after another.
    std::set<const store::storage::Session*> same;
    for (std::size_t i = 0; i < results.hits.size(); ++i) {
        const Hit& hit = results.hits[i];
        if (hit.session.get() != checked) {
            checked = hit.session.get();
            if (!same.contains(checked)) {
                const auto known = plan.snapshots.find(hit.path());
                // Also fails for a contact from a file that was not in the snapshots, such as a
                // log added in the meantime.
                if (known == plan.snapshots.end() || !(known->second.data == hit.snapshot->data))
                    throw ExternalChange(std::string(CHANGED_WHILE_MATCHING_MESSAGE));
                same.insert(checked);
            }
        }
        if (const auto m = contact_minute(hit)) order.emplace_back(*m, i);
    }
    // Stable, so that contacts of the same minute stay in the order of the search.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    index.hits.reserve(order.size());
    for (const auto& [m, i] : order) {
        index.minutes.push_back(m);
        // The hits are moved out, so results.hits must not be read after this loop.
        index.hits.push_back(std::move(results.hits[i]));
    }
    // Only the calls and base calls the entries look up are indexed: a log holds far more calls than a
    // stack of cards, and a map entry for each of them cost more than the matching itself.
    std::unordered_set<std::string> wanted_calls;
    std::unordered_set<std::string> wanted_bases;
    for (const Entry& entry : plan.entries) {
        if (!entry.stamp) continue;
        wanted_calls.insert(entry.call);
        wanted_bases.insert(entry.call.substr(0, entry.call.find('/')));
    }
    index.by_call.reserve(wanted_calls.size());
    index.by_base.reserve(wanted_bases.size());
    // Walking the positions upwards leaves each list ascending by minute, as range and of_call
    // require.
    for (std::size_t i = 0; i < index.hits.size(); ++i) {
        std::string call = text::to_upper(index.hits[i].field(QsoField::call));
        std::string base = call.substr(0, call.find('/'));
        if (wanted_bases.contains(base)) index.by_base[std::move(base)].push_back(i);
        if (wanted_calls.contains(call)) index.by_call[std::move(call)].push_back(i);
    }
    // match copies the hits it needs into the entry, so the index may end with this function.
    for (Entry& entry : plan.entries) match(entry, index);
    return plan;
}

// ---- choices and decisions -------------------------------------------------------------------------

std::vector<Hit> selected_hits(const Entry& entry) {
    // An explicit selection wins; pick counts only when nothing is selected, and an out-of-range
    // pick is ignored. The result follows the order of the candidates, then the manual ones, not
    // the order of ticking, and a contact in both lists appears once.
    std::set<std::pair<std::string, int>> chosen;
    if (!entry.selected.empty()) {
        for (const Hit& hit : entry.selected) chosen.insert(identity(hit));
    } else if (entry.pick && *entry.pick < entry.candidates.size()) {
        chosen.insert(identity(entry.candidates[*entry.pick]));
    }
    std::vector<Hit> out;
    std::set<std::pair<std::string, int>> taken;
    for (const auto* list : {&entry.candidates, &entry.manual_candidates})
        for (const Hit& hit : *list) {
            const auto key = identity(hit);
            if (chosen.contains(key) && taken.insert(key).second) out.push_back(hit);
        }
    return out;
}

// Takes the contact out first and adds it again if checked, so ticking twice leaves one copy, now
// at the end.
void set_selected(Entry& entry, const Hit& hit, bool checked) {
    const auto key = identity(hit);
    std::vector<Hit> kept;
    std::set<std::pair<std::string, int>> seen;
    for (Hit& h : entry.selected) {
        const auto k = identity(h);
        if (k == key || !seen.insert(k).second) continue;
        kept.push_back(std::move(h));
    }
    // Added before the old list is replaced, because hit may refer to an element of that list.
    if (checked) kept.push_back(hit);
    entry.selected = std::move(kept);
    entry.pick.reset();
    // pick follows a single selection that is among the candidates. For several, none or a manual
    // contact it stays empty.
    if (entry.selected.size() == 1) {
        const auto only = identity(entry.selected.front());
        for (std::size_t i = 0; i < entry.candidates.size(); ++i)
            if (identity(entry.candidates[i]) == only) entry.pick = i;
    }
}

// Works out the contact as it would be after the receipt, without changing the log. seen maps each
// contact to the first input line that named it and must be shared by the whole list. The row
// points into plan.entries, so the plan must outlive it and its entries must not move.
Decision _decision_for_hit(const Plan& plan, const Entry& entry, const Hit& hit,
                           std::map<std::pair<std::string, int>, int>& seen) {
    Decision row;
    row.entry = &entry;
    row.hit = hit;
    QSO proposed = hit.qso();
    const std::string remarks = proposed.remarks;
    const marks::ReceiptState state = marks::receipt_state(remarks, plan.method);
    const marks::Change change = marks::change(remarks, plan.method);
    row.after = change.remarks;
    row.first = change.first;
    row.buro = change.buro;
    // Counts as received only if the change would leave the remarks exactly as they are; otherwise
    // the row still has something to write.
    row.received = state.received && !state.sent && row.after == remarks;
    row.state = std::string(row.received ? STATE_SKIP : row.after != remarks ? STATE_UPDATE : STATE_RECORDED);
    const auto key = identity(hit);
    row.manual = std::any_of(entry.manual_candidates.begin(), entry.manual_candidates.end(),
                             [&](const Hit& h) { return identity(h) == key; });
    if (row.received) {
        row.reason = "既に " + plan.method + " 受領済み";
    } else if (row.manual) {
        row.reason = entry.reason + " / 手動割当: " + call_difference(entry.call, proposed.call);
    } else {
        row.reason = entry.reason;
    }
    proposed.remarks = row.after;
    // Runs for contacts already received too: a code that fills in a location turns such a row
    // back into an update.
    if (!entry.code.empty()) {
        // The copy already has the new remarks, so a difference from it comes from the code alone.
        // The note is added whether or not anything was completed.
        const QSO plain = proposed;
        auto [completed, note] = plan.master ? supplied_location(plan.master->get(), proposed, entry.code)
                                             : supplied_location(plan.root, proposed, entry.code);
        if (completed) proposed = *completed;
        if (!(proposed == plain)) {
            row.state = std::string(STATE_UPDATE);
            row.reason += " / 確認済みJCC/JCG・HIS QTHを補完";
        }
        if (!note.empty()) row.reason += " / " + note;
    }
    // Judged on the remarks as they stood, not on the changed ones.
    row.buro_status = marks::buro_judgement(remarks);
    row.qso_after = proposed;
    if (const auto earlier = seen.find(key); earlier != seen.end()) {
        row.state = std::string(STATE_DUPLICATE);
        row.reason = "入力行" + std::to_string(earlier->second) + "と同じQSOです";
        row.duplicate_of = std::to_string(earlier->second);
    } else {
        seen.emplace(key, entry.number);
    }
    return row;
}

// One row per chosen contact, or a single row saying why the entry has none, so each input line
// appears in the result at least once.
std::vector<Decision> decisions(const Plan& plan) {
    std::vector<Decision> rows;
    std::map<std::pair<std::string, int>, int> seen;
    for (const Entry& entry : plan.entries) {
        const std::vector<Hit> chosen = selected_hits(entry);
        for (const Hit& hit : chosen) rows.push_back(_decision_for_hit(plan, entry, hit, seen));
        if (!chosen.empty()) continue;
        Decision row;
        row.entry = &entry;
        row.reason = entry.reason;
        // An entry that failed to parse was skipped by match and has no candidates of either kind,
        // so it reaches the malformed test. A single candidate without a choice means that its
        // selection was taken back.
        if (entry.candidates.size() > 1) {
            row.state = std::string(STATE_SEVERAL);
        } else if (entry.candidates.size() == 1) {
            row.state = std::string(STATE_UNPICKED);
        } else if (!entry.manual_candidates.empty()) {
            row.state = std::string(STATE_MANUAL);
        } else if (!entry.stamp) {
            row.state = std::string(STATE_MALFORMED);
        } else {
            row.state = std::string(STATE_UNMATCHED);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace kavlo::batches::qsl
