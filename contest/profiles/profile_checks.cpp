/*
 * Holds validation and calculation steps for contest profiles: report digits, exchange formats,
 * the ten-area AJD selection, the Kyoto exchange and newcomer factor, and values that change with
 * the rule year. Input that breaks a rule is refused through fail with a message for the entrant.
 * KyotoCodes is built from the event's region lists and then parses both numbers of a contact for
 * prepare_kyoto. kyoto_factor takes its limits from year_value, which reads YEAR_VALUES and moves
 * an older value forward when the rule year has none of its own.
 */
#include "contest/profiles/profile_checks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/tagged_region.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profile_checks {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using store::kit::Decimal;

// The first digit runs from 1 to 5 and the others from 1 to 9, so 59 and 599 pass while 69 and 590
// fail. The length test comes first and keeps v[0] valid for an empty report.
bool report_digits(std::string_view v, std::size_t size) {
    if (v.size() != size) return false;
    if (v[0] < '1' || v[0] > '5') return false;
    for (std::size_t i = 1; i < size; ++i) {
        if (v[i] < '1' || v[i] > '9') return false;
    }
    return true;
}

// True for an empty text, so callers test the length or emptiness themselves.
bool upper_letters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
bool ascii_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part, so parts[0] exists even for an empty call; a trailing slash leaves an
// empty last part. clear() is needed because a moved-from string has no guaranteed content.
std::vector<std::string> slash_parts(std::string_view call) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : call) {
        if (c == '/') {
            parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(std::move(part));
    return parts;
}

// The year-bound values, each with its label and its value for every rule year the program knows.
struct YearValue {
    std::string_view name;
    std::string_view label;
    std::int64_t year;
    // Either a four-digit year or a YYYY-MM-DD date; moved_by_years tells them apart by length.
    std::string_view value;
};
// A rule year after the newest row of a name uses that row moved forward, with a notice; a year
// before its oldest row has no value. Adding a row for a later year replaces the moved value and
// ends its notice.
constexpr YearValue YEAR_VALUES[] = {
    {"kyoto.young_birth_from", "京都の18歳以下係数の生年の下限", 2026, "2007"},
    {"kyoto.last_license", "京都の初開局日の上限（開催日）", 2026, "2026-02-08"},
    {"kyoto.newcomer_2_5", "京都ニューカマー係数2.5の初開局日", 2026, "2025-02-02"},
    {"kyoto.newcomer_1_5", "京都ニューカマー係数1.5の初開局日", 2026, "2024-02-05"},
    {"kyoto.newcomer_1_2", "京都ニューカマー係数1.2の初開局日", 2026, "2023-02-06"},
    {"scalg.beginner_from", "SCALGビギナーのCW従免初取得期間の初日", 2026, "2025-07-21"},
    {"scalg.beginner_to", "SCALGビギナーのCW従免初取得期間の末日", 2026, "2026-07-20"},
    {"om.age_date", "OM年齢の基準日", 2026, "2026-05-31"},
    {"akita.junior_date", "秋田ジュニア年齢の基準日", 2026, "2026-09-12"},
    {"jarl_rtty.youth_date", "JARL RTTY YOUTHの年齢基準日", 2026, "2026-10-17"},
    // The organiser names the "shiga" special station; until then the profile has no entry.
};
constexpr std::pair<std::string_view, std::string_view> YEAR_LABELS[] = {
    {"shiga.special_station", "滋賀の特別局コールサイン"},
};

std::chrono::sys_days day_of(std::string_view date) {
    return std::chrono::sys_days(tagged_region::date(date));
}

}  // namespace

// ---- report rules -----------------------------------------------------------------------------

void rst(const Entries& entries, const WorkingRow& row) {
    // SSB, AM and FM need two digits and every other mode text three, so RTTY needs a report like
    // 599 here, where rs_or_rst asks for 59 unless the row counts as CW.
    const std::string mode = detail::trimmed_upper(row.mode.value_or(""));
    const std::size_t size = mode == "SSB" || mode == "AM" || mode == "FM" ? 2 : 3;
    if (!report_digits(profiles::row_text_or_empty(entries, row, "rst_sent"), size) ||
        !report_digits(profiles::row_text_or_empty(entries, row, "rst_received"), size))
        fail("実際に交換したRS(T)が必要です。");
}

void rs_or_rst(const Entries& entries, const WorkingRow& row) {
    const bool cw = row.mode_family == std::optional<std::string>("cw") ||
                    detail::trimmed_upper(row.mode.value_or("")) == "CW";
    const std::size_t size = cw ? 3 : 2;
    if (!report_digits(profiles::row_text_or_empty(entries, row, "rst_sent"), size) ||
        !report_digits(profiles::row_text_or_empty(entries, row, "rst_received"), size))
        fail("この大会は実交換RS(T)が必要です。");
}

// ---- texts and calls --------------------------------------------------------------------------

std::string clean_text(std::string_view value, std::string_view label) {
    // The text is validated as UTF-8 before it is decoded, and the limit of 200 counts code
    // points: 200 kanji pass although they take 600 bytes. Control characters below 0x20,
    // including inner tabs and line breaks, and the signs < and > are refused. The trimmed text
    // comes back otherwise unchanged.
    const std::string_view t = text::trim(value);
    bool ok = !t.empty() && text::valid_utf8(t);
    std::size_t count = 0;
    for (std::size_t pos = 0; ok && pos < t.size();) {
        const char32_t cp = text::next_code_point(t, pos);
        ok = cp >= 0x20 && cp != U'<' && cp != U'>' && ++count <= 200;
    }
    if (!ok) fail(std::string(label) + "を実交換記録から入力してください。");
    return std::string(t);
}

bool qrp_call(std::string_view call) {
    const std::vector<std::string> parts = slash_parts(text::ascii_upper(call));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "QRP" || p == "Q" || (p.size() == 2 && p[0] >= '0' && p[0] <= '9' && p[1] == 'Q'))
            return true;
    }
    return false;
}

std::string without_qrp(std::string_view call) {
    const std::vector<std::string> parts = slash_parts(text::ascii_upper(call));
    std::string out = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string p = parts[i];
        // A digit followed by Q loses only the Q, because the digit still tells the operating
        // area: JF9XQA/1Q becomes JF9XQA/1, while JF9XQA/QRP becomes JF9XQA. ajd_area relies on
        // that digit.
        if (p.size() == 2 && p[0] >= '0' && p[0] <= '9' && p[1] == 'Q') p.pop_back();
        if (p == "QRP" || p == "Q") continue;
        out += '/';
        out += p;
    }
    return out;
}

std::pair<std::string, std::int64_t> number(std::string_view value,
                                            const std::vector<std::string>& abbreviations) {
    const std::string t = text::ascii_upper(text::trim(value));
    const std::string_view digits_part = std::string_view(t).substr(std::min<std::size_t>(2, t.size()));
    const std::string abbreviation = t.substr(0, std::min<std::size_t>(2, t.size()));
    std::int64_t serial = 0;
    bool ok = t.size() > 2 && upper_letters(abbreviation) && ascii_digits(digits_part) &&
              std::find(abbreviations.begin(), abbreviations.end(), abbreviation) != abbreviations.end();
    // Leading zeros aside, a serial longer than 15 digits is no contest serial.
    const std::string_view significant =
        digits_part.substr(std::min(digits_part.find_first_not_of('0'), digits_part.size()));
    ok = ok && significant.size() <= 15;
    // Fifteen digits fit in 64 bits, so the sum cannot overflow. With TK among the abbreviations,
    // tk007 gives TK and 7; TK000 has no significant digits, stays at 0 and is refused.
    for (char c : ok ? significant : std::string_view()) serial = serial * 10 + (c - '0');
    if (!ok || serial < 1) fail("実交換のKCJ略称+正の連番を確認してください。再採番しません。");
    return {abbreviation, serial};
}

bool domestic(std::string_view country) {
    const std::string c = text::to_upper(text::trim(country));
    return c == "JA" || c == "JAPAN" || c == "339" || c == "JD1" || c == "JD1-OGASAWARA" ||
           c == "JD1-MINAMITORISHIMA";
}

std::string grid(std::string_view value) {
    const std::string g = text::ascii_upper(text::trim(value));
    const auto field_letter = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto sub_letter = [](char c) { return c >= 'A' && c <= 'X'; };
    // The length is tested first, so g[4] and g[5] are read only when there are six characters. A
    // six-character locator is checked in full and then cut to four: pm74ab gives PM74.
    const bool ok = (g.size() == 4 || g.size() == 6) && field_letter(g[0]) && field_letter(g[1]) &&
                    digit(g[2]) && digit(g[3]) && (g.size() == 4 || (sub_letter(g[4]) && sub_letter(g[5])));
    if (!ok) fail("実交換の4桁又は6桁GLを確認してください。");
    return g.substr(0, 4);
}

// ---- AJD --------------------------------------------------------------------------------------

std::string ajd_area(std::string_view call) {
    const std::vector<std::string> parts = slash_parts(without_qrp(text::trim(call)));
    std::string area;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // MM and AM refuse the call wherever they stand, even after an area digit. Among several
        // single digits after a slash the last one wins, so JF9XQA/1/3 is area 3.
        if (parts[i] == "MM" || parts[i] == "AM") fail("AJD国内地上運用エリアを確認してください。");
        if (i > 0 && parts[i].size() == 1 && parts[i][0] >= '0' && parts[i][0] <= '9') area = parts[i];
    }
    if (!area.empty()) return area;
    const std::size_t d = parts[0].find_first_of("0123456789");
    if (d == std::string::npos) fail("AJD相手運用エリアをコールから確認できません。");
    return parts[0].substr(d, 1);
}

namespace {

// The AJD walk's edges: per area its stations in time order, each with the row of its first contact.
struct AjdEdge {
    std::uint32_t station;
    // Index into rows, not the place in time order.
    std::size_t position;
};
using AjdEdges = std::array<std::vector<AjdEdge>, 10>;

// Kuhn's augmenting path from `area` over the stations not yet tried in this search.
bool ajd_augment(const AjdEdges& edges, int area, std::vector<int>& owner, std::vector<std::size_t>& taken_at,
                 std::vector<char>& tried, std::array<std::size_t, 10>& chosen) {
    // If area 0 holds station X but also worked Y, and area 1 worked only X, the search for 1
    // makes 0 move to Y and then takes X. An area already served is moved, never dropped, and a
    // failed search changes neither owner nor chosen.
    for (const AjdEdge& e : edges[static_cast<std::size_t>(area)]) {
        if (tried[e.station]) continue;
        // Marked before the recursive call; otherwise two areas could keep asking each other for
        // the same stations without end.
        tried[e.station] = 1;
        if (owner[e.station] < 0 || ajd_augment(edges, owner[e.station], owner, taken_at, tried, chosen)) {
            owner[e.station] = area;
            taken_at[e.station] = e.position;
            chosen[static_cast<std::size_t>(area)] = e.position;
            return true;
        }
    }
    return false;
}

// The matching of the areas 0 to 9 done from scratch, in area order; false at the first area that
// cannot be matched.
bool ajd_match(const AjdEdges& edges, std::size_t stations, std::array<std::size_t, 10>& chosen) {
    std::vector<int> owner(stations, -1);
    std::vector<std::size_t> taken_at(stations, 0);
    for (int area = 0; area < 10; ++area) {
        std::vector<char> tried(stations, 0);
        if (!ajd_augment(edges, area, owner, taken_at, tried, chosen)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::size_t> earliest_ajd(const Entries& entries, const WorkingRows& rows,
                                      const std::vector<ScoreRow>& score_rows) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < rows.size() && i < score_rows.size(); ++i) {
        if (score_rows[i].eligible.value_or(false)) order.push_back(i);
    }
    const auto when = [&](std::size_t i) {
        return std::pair(profiles::row_text_or_empty(entries, rows[i], "date"),
                         profiles::row_text_or_empty(entries, rows[i], "time"));
    };
    // Date and time are compared as text, and the row index comes last in the key, so contacts
    // with equal times keep their log order.
    std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> keyed;
    keyed.reserve(order.size());
    for (std::size_t i : order) keyed.emplace_back(when(i), i);
    std::stable_sort(keyed.begin(), keyed.end());
    // A perfect matching exists from the first row on which the one kept up as rows arrive is
    // complete (adding edges never breaks one); the rows are then chosen by the matching from scratch.
    AjdEdges edges;
    std::unordered_map<std::string, std::uint32_t> station_ids;
    // Holds the station number shifted left by four bits with the area in the low bits: station 3
    // in area 9 gives 57. Areas 0 to 9 fit in four bits, so no two pairs share a key.
    std::unordered_set<std::uint64_t> seen_edges;
    std::vector<int> owner;
    std::vector<std::size_t> taken_at;
    std::array<std::size_t, 10> chosen{};
    std::array<bool, 10> matched{};
    std::size_t matched_count = 0;
    for (const auto& [key, i] : keyed) {
        const std::string call = rows[i].call.value_or("");
        const std::string area_text = ajd_area(call);
        const int area = area_text[0] - '0';
        const std::string base = base_call(call);
        const auto [it, added] = station_ids.emplace(base, static_cast<std::uint32_t>(station_ids.size()));
        if (added) {
            owner.push_back(-1);
            taken_at.push_back(0);
        }
        const std::uint32_t station = it->second;
        // A later contact of a station in an area it already has changes no search.
        if (!seen_edges.insert((static_cast<std::uint64_t>(station) << 4) | static_cast<std::uint64_t>(area))
                 .second)
            continue;
        edges[static_cast<std::size_t>(area)].push_back({station, i});
        // Every unmatched area is tried again, not just the one that gained the edge. If area 2
        // holds X, the only station area 1 worked, a new edge from 2 to Y lets 2 move there and
        // area 1 take X.
        for (int a = 0; a < 10; ++a) {
            if (matched[static_cast<std::size_t>(a)] || edges[static_cast<std::size_t>(a)].empty()) continue;
            std::vector<char> tried(owner.size(), 0);
            if (ajd_augment(edges, a, owner, taken_at, tried, chosen)) {
                matched[static_cast<std::size_t>(a)] = true;
                ++matched_count;
            }
        }
        // Stopping at the first row that completes the set keeps later contacts out, so the last
        // of the ten is as early as it can be.
        if (matched_count < 10) continue;
        // The ten rows chosen by the matching from scratch, in order of date and time.
        std::array<std::size_t, 10> exact{};
        // The result needs no test: ten matched areas prove that a full matching over these edges
        // exists, so exact is filled completely.
        ajd_match(edges, owner.size(), exact);
        std::vector<std::pair<std::pair<std::string, std::string>, std::size_t>> picked;
        for (std::size_t p : exact) picked.emplace_back(when(p), p);
        std::sort(picked.begin(), picked.end());
        std::vector<std::size_t> out;
        for (const auto& pair : picked) out.push_back(pair.second);
        return out;
    }
    // Reached when the eligible rows never give the ten areas ten different stations; the empty
    // list means the set is incomplete.
    return {};
}

// ---- Kyoto ------------------------------------------------------------------------------------

struct KyotoCodes::Data {
    std::unordered_set<std::string> inside, outside;
    // Length in bytes of the longest code in either list, where the search in number starts.
    std::size_t longest = 0;
};

KyotoCodes::KyotoCodes(const Document& event) : data_(std::make_unique<Data>()) {
    const Document* regional = member(&event, "regional");
    for (const auto& [key, set] :
         {std::pair<const char*, std::unordered_set<std::string>*>("local_a", &data_->inside),
          std::pair<const char*, std::unordered_set<std::string>*>("local_b", &data_->outside)}) {
        const Document* list = member(regional, key);
        if (list == nullptr || !list->is_array()) fail(std::string("京都の地域符号表がありません: ") + key);
        set->reserve(list->size());
        // Entries that are not texts are skipped. The codes are stored as written while number
        // compares upper-cased text, so the lists have to hold them in upper case.
        for (const Document& code : *list) {
            if (!code.is_string()) continue;
            const std::string& c = detail::str(code);
            set->insert(c);
            data_->longest = std::max(data_->longest, c.size());
        }
    }
}
// Defaulted here because the unique_ptr member needs Data to be complete when it is destroyed or
// moved. The move constructor lets a profile's run state take over a freshly built table.
KyotoCodes::~KyotoCodes() = default;
KyotoCodes::KyotoCodes(KyotoCodes&&) noexcept = default;
KyotoCodes& KyotoCodes::operator=(KyotoCodes&&) noexcept = default;

bool KyotoCodes::inside(std::string_view region) const {
    return data_->inside.count(std::string(region)) > 0;
}

std::pair<std::string, std::string> KyotoCodes::number(std::string_view exchanged) const {
    // With the codes AB and ABC, ABCXY is read as ABC and XY. The search does not fall back: once
    // a code matches, a bad suffix fails, even where a shorter code would fit.
    const std::string t = text::to_upper(text::trim(exchanged));
    // The longest code the number begins with; at equal length an inside code comes first.
    for (std::size_t n = std::min(t.size(), data_->longest); n > 0; --n) {
        const std::string region = t.substr(0, n);
        const bool in = data_->inside.count(region) > 0;
        if (!in && data_->outside.count(region) == 0) continue;
        // Then two initials, or (inside only) a three-digit registration number.
        const std::string suffix = t.substr(n);
        const bool ok = (suffix.size() == 2 && upper_letters(suffix)) ||
                        (in && suffix.size() == 3 && ascii_digits(suffix));
        if (!ok) fail("地域符号の後にイニシャル2文字、又は府内の登録番号3桁が必要です。");
        return {region, suffix};
    }
    fail("京都の専用地域符号が未確認です。");
}

std::pair<std::string, std::string> kyoto_number(const Document& event, std::string_view exchanged) {
    return KyotoCodes(event).number(exchanged);
}

void prepare_kyoto(const KyotoCodes& codes, const Document& category, WorkingRow& row,
                   const Entries& entries) {
    // Both numbers are parsed and the side is checked before anything is written, so a refused
    // contact leaves the row untouched.
    const auto [own, own_suffix] = codes.number(profiles::row_text_or_empty(entries, row, "sent"));
    const auto [other, suffix] = codes.number(row.exchange.value_or(""));
    // The sent region's side agrees with the category (I... inside).
    const bool own_inside = codes.inside(own);
    if (own_inside != detail::text_of(member(&category, "id")).starts_with("I"))
        fail("送信地域と京都府内外の部門が一致しません。");
    row.sent_region = own;
    row.area = other;
    row.prefix = suffix;
    // Inside: 2 points with inside, 1 with outside; outside: 1 with inside, none with outside.
    const bool other_inside = codes.inside(other);
    if (own_inside) {
        row.computed_points = Decimal(other_inside ? 2 : 1);
    } else if (other_inside) {
        row.computed_points = Decimal(1);
    } else {
        row.computed_points = Decimal(0);
        row.excluded_reason = "府外同士の交信は対象外";
    }
}

Decimal kyoto_factor(const Document& category, const Document& context, std::int64_t year,
                     std::vector<std::string>* notices) {
    // Multi-operator: 1.
    if (detail::text_of(member(&category, "operator")) == "MO") return Decimal(1);
    // The age as an integer 0-125.
    const std::string age_text = profiles::declaration(context, "participation_age");
    // The sign is cut off only for the digit test, so -5 gets the message about an invalid age and
    // not the one asking for an integer. +18 is accepted.
    std::string_view digits = age_text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || !ascii_digits(digits)) fail("京都は参加時の実年齢を整数で確認してください。");
    const bool negative = age_text[0] == '-';
    if (negative || digits.size() > 3 || std::stoi(std::string(digits)) > 125) fail("参加時年齢が不正です。");
    const int age = std::stoi(std::string(digits));
    // 18 or younger: 2.5, born in the year range.
    if (age <= 18) {
        const std::string birth = profiles::declaration(context, "young_birthdate");
        std::chrono::year_month_day b;
        try {
            b = tagged_region::date(birth);
        } catch (const std::invalid_argument&) {
            fail("18歳以下の係数申告には生年月日が必要です。");
        }
        // For rule year 2026 the birth year may be 2007 to 2026; for 2027 the lower limit moves to
        // 2008. Only the year of the birth date is compared.
        const std::int64_t from = std::stoll(year_value("kyoto.young_birth_from", year, notices));
        const int y = static_cast<int>(b.year());
        if (y < from || y > year) fail("生年月日と18歳以下の申告を確認してください。");
        return Decimal::from_string("2.5");
    }
    // Else by the first licence date: 2.5, 1.5, 1.2 or 1.
    const std::string first = profiles::declaration(context, "first_license_date");
    if (first == "対象外") return Decimal(1);
    std::chrono::sys_days licensed;
    // The try covers only the entrant's date, so a failure about a missing table value further
    // down keeps its own message.
    try {
        licensed = day_of(first);
    } catch (const std::invalid_argument&) {
        fail("成人は初開局日をYYYY-MM-DDで、係数対象外の場合は「対象外」と記入してください。");
    }
    if (licensed > day_of(year_value("kyoto.last_license", year, notices))) fail("初開局日が開催後です。");
    // The limits are tested from newest to oldest, and the limit day itself counts. For 2026, a
    // first licence on 2025-02-02 gives 2.5, on 2025-02-01 gives 1.5, on 2024-02-04 gives 1.2 and
    // on 2023-02-05 gives 1.
    if (licensed >= day_of(year_value("kyoto.newcomer_2_5", year, notices)))
        return Decimal::from_string("2.5");
    if (licensed >= day_of(year_value("kyoto.newcomer_1_5", year, notices)))
        return Decimal::from_string("1.5");
    if (licensed >= day_of(year_value("kyoto.newcomer_1_2", year, notices)))
        return Decimal::from_string("1.2");
    return Decimal(1);
}

// ---- year-bound values ------------------------------------------------------------------------

namespace {

// A table value moved forward by whole years: a four-digit year, or a date whose day stays (29 February
// becomes 28 February outside a leap year).
std::string moved_by_years(std::string_view value, std::int64_t years) {
    if (value.size() == 4) return std::to_string(std::stoll(std::string(value)) + years);
    const std::chrono::year_month_day day = tagged_region::date(value);
    std::chrono::year_month_day moved{day.year() + std::chrono::years(years), day.month(), day.day()};
    if (!moved.ok())
        moved = std::chrono::year_month_day_last(moved.year(), std::chrono::month_day_last(moved.month()));
    const auto two = [](unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(static_cast<int>(moved.year())) + "-" + two(static_cast<unsigned>(moved.month())) +
           "-" + two(static_cast<unsigned>(moved.day()));
}

void add_notice(std::vector<std::string>* notices, std::string text) {
    // The same value may be asked for repeatedly with one list, so an equal text is added only
    // once. A null list means the caller takes no notices.
    if (notices != nullptr && std::find(notices->begin(), notices->end(), text) == notices->end())
        notices->push_back(std::move(text));
}

}  // namespace

std::string year_label(std::string_view name) {
    for (const YearValue& v : YEAR_VALUES) {
        if (v.name == name) return std::string(v.label);
    }
    for (const auto& [n, l] : YEAR_LABELS) {
        if (n == name) return std::string(l);
    }
    return std::string(name);
}

std::optional<std::string> year_value_if_known(std::string_view name, std::int64_t year,
                                               std::vector<std::string>* notices) {
    const YearValue* latest = nullptr;
    for (const YearValue& v : YEAR_VALUES) {
        // Rows after the rule year are passed over: a 2025 rule finds nothing in a table that
        // starts at 2026, and gets nullopt, not a value moved backwards.
        if (v.name != name || v.year > year) continue;
        if (latest == nullptr || v.year > latest->year) latest = &v;
    }
    if (latest == nullptr) return std::nullopt;
    if (latest->year == year) return std::string(latest->value);
    // Rule year 2028 turns the licence limit 2026-02-08 into 2028-02-08, and the notice names both
    // the old and the moved value.
    const std::string value = moved_by_years(latest->value, year - latest->year);
    add_notice(notices, std::to_string(year) + "年の規約では「" + std::string(latest->label) +
                            "」が未登録のため、" + std::to_string(latest->year) + "年の値" +
                            std::string(latest->value) + "を" + std::to_string(year) + "年に移した" + value +
                            "で判定しています。この年の大会規約の値を確認してください。");
    return value;
}

std::string year_value(std::string_view name, std::int64_t year, std::vector<std::string>* notices) {
    if (std::optional<std::string> value = year_value_if_known(name, year, notices)) return *value;
    fail(std::to_string(year) + "年の規約では「" + year_label(name) +
         "」が未登録です。この年の大会規約の値を確認してください。");
}

std::int64_t rule_year(const Document& rule) {
    const Document* y = member(&rule, "year");
    // 0 stands for a year that is missing or not an integer, the text "2026" included. It lies
    // before every row of YEAR_VALUES, so year_value then fails.
    return y != nullptr && y->is_number_integer() ? y->get<std::int64_t>() : 0;
}

}  // namespace kavlo::contest::profile_checks
