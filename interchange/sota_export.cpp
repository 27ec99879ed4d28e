/*
 * Turns logged contacts into SOTA CSV text in two stages. `select` narrows the given log files to
 * the rows of one station, and `prepare` converts each row's time, band, mode, callsigns and
 * summits, appends the record to the text of its UTC date and returns the texts as named files in
 * a plan. Nothing is written to disk here. Unusable input ends either stage with
 * std::invalid_argument and a message for the user, so one contact that cannot be converted stops
 * the whole export.
 */
#include "interchange/sota_export.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <stdexcept>

#include "store/kit/csv.h"
#include "store/kit/dates.h"
#include "store/kit/paths.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/search/time_range.h"

namespace kavlo::interchange::sota_export {
using namespace store::kit;

// NFKC has to come first: it turns full-width letters and the ideographic space into their ASCII
// forms, which trimming and upper-casing then handle like typed ASCII.
std::string norm(std::string_view value) { return text::to_upper(text::trim(text::nfkc(value))); }

std::string minute_boundary(std::string_view value, bool upper) {
    return store::search::prefix_boundary(value, upper, 12);
}

Selection select(store::storage::Repository& repo, const std::vector<std::filesystem::path>& paths,
                 std::string_view own, std::string_view start, std::string_view end,
                 std::string_view remarks) {
    // The wanted callsign is checked before any log is read.
    const std::string station = store::logfile::validate_station(norm(own), "");
    auto [sessions, rows] =
        exporting::select_rows(repo, paths, minute_boundary(start, false), minute_boundary(end, true));
    // The rows of one log share its own callsign: each log's is compared once.
    const std::string* checked = nullptr;
    for (const LogRow& row : rows) {
        // Equal addresses mean the same string object, so the text comparison can be skipped. A
        // different address only costs one more comparison; the result never depends on the
        // sharing.
        if (&row.own() == checked) continue;
        // A foreign log refuses the whole selection instead of being filtered out. This runs
        // before the remarks filter, so a foreign row counts even if that filter would have
        // dropped it.
        if (row.own() != station) throw std::invalid_argument("出力元の自局と異なるログが含まれています。");
        checked = &row.own();
    }
    if (!remarks.empty()) {
        const std::string needle = text::casefold(remarks);
        std::erase_if(rows, [&](const LogRow& row) {
            return text::casefold(row.field(store::logfile::QsoField::remarks)).find(needle) ==
                   std::string::npos;
        });
    }
    // Covers both an empty period and a remarks filter that matched nothing.
    if (rows.empty()) throw std::invalid_argument("条件に一致する交信がありません。");
    // The names of a structured binding are not moved implicitly, so without std::move both
    // containers would be copied.
    return Selection{std::move(sessions), std::move(rows)};
}

namespace {

constexpr std::string_view BAD_SUMMIT = "山頂番号は JA/ST-001 のように入力してください。";

bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Tests single bytes: every byte of a multi-byte UTF-8 character is above 126 and fails, as do
// tabs and line breaks, which keeps the comment on one line of the record.
bool is_printable_ascii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 32 && u <= 126;
}

// A slash would split a file name into folders, so JA/ST-001 becomes JA-ST-001.
std::string dashed(std::string value) {
    std::replace(value.begin(), value.end(), '/', '-');
    return value;
}

}  // namespace

Key key(const LogRow& row) { return {row.path_text(), row.line()}; }

// The match is on the exact text: "3.8" gives "3.5MHz", but "3.80" or "7MHz" finds nothing. The
// result points to static text and stays valid after the call.
std::string_view band(std::string_view log_band) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> BANDS = {{
        {"1.8", "1.8MHz"}, {"1.9", "1.8MHz"},   {"3.5", "3.5MHz"},  {"3.8", "3.5MHz"},  {"7", "7MHz"},
        {"10", "10MHz"},   {"14", "14MHz"},     {"18", "18MHz"},    {"21", "21MHz"},    {"24", "24MHz"},
        {"28", "28MHz"},   {"29", "28MHz"},     {"50", "50MHz"},    {"144", "144MHz"},  {"430", "433MHz"},
        {"433", "433MHz"}, {"1200", "1240MHz"}, {"2400", "2.3GHz"}, {"5600", "5.6GHz"}, {"10000", "10GHz"},
    }};
    for (const auto& [log, sota] : BANDS) {
        if (log == log_band) return sota;
    }
    return {};
}

// Works on the normalised text, from whole names to partial ones. Whole-name comparison matters
// for short names: C4FM contains FM but has to reach the DV list.
std::string mode(std::string_view stored) {
    static const std::set<std::string_view> DATA = {"PSK-31", "DIG",  "FSQ",   "FT2",   "FT4",    "FT8",
                                                    "JT9",    "PSK",  "RTY",   "DATA",  "JT65",   "MFSK",
                                                    "RTTY",   "WSPR", "PSK31", "PSK63", "MSK144", "OLIVIA"};
    static const std::set<std::string_view> DV = {"D-STAR", "DV",     "DMR",    "C4FM",
                                                  "DSTAR",  "FREEDV", "FUSION", "DIGITALVOICE"};
    const std::string m = norm(stored);
    const auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
    if (m == "AM" || m == "SSB" || m == "CW" || m == "FM") return m;
    if (m == "USB" || m == "LSB") return "SSB";
    // The partial tests accept combined names that the set lacks, e.g. MFSK-FT4 becomes Data
    // through FT4.
    if (DATA.count(m) > 0 || has("FT8") || has("FT4") || has("FT2")) return "Data";
    if (DV.count(m) > 0 || has("FREEDV")) return "DV";
    if (m == "SSTV" || m == "OTHER") return "Other";
    throw std::invalid_argument("SOTAモードの対応が未定義です: " + m);
}

std::string summit(std::string_view value, bool optional) {
    const std::string s = norm(value);
    if (s.empty() && optional) return s;
    // association "/" region "-" three digits, e.g. JA/ST-001
    const std::size_t slash = s.find('/');
    // The length test guards the fixed positions behind it: for JA/ST-001 the slash is at 2 and
    // the size 9 = 2 + 7, so index slash + 6 is the last character. Only the form is checked, not
    // whether the summit exists.
    const bool ok = slash != std::string::npos && slash > 0 && s.size() == slash + 7 &&
                    std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(slash), is_upper_alnum) &&
                    s[slash + 1] >= 'A' && s[slash + 1] <= 'Z' && s[slash + 2] >= 'A' &&
                    s[slash + 2] <= 'Z' && s[slash + 3] == '-' && dates::is_digit(s[slash + 4]) &&
                    dates::is_digit(s[slash + 5]) && dates::is_digit(s[slash + 6]);
    if (!ok) throw std::invalid_argument(std::string(BAD_SUMMIT));
    return s;
}

SotaPlan prepare(const Selection& selection, std::string_view kind, std::string_view own_summit,
                 const SummitMap& summits, std::string_view comment) {
    if (kind != "activator" && kind != "chaser" && kind != "s2s")
        throw std::invalid_argument("運用種別を選択してください。");
    pota_export::refuse_unreadable_lines(selection.sessions);
    const bool chaser = kind == "chaser";
    // From here on an empty own_ref stands for chaser: the comparison of the two summits is
    // skipped, the column stays empty and the file name gets "chaser" in its place. For the other
    // kinds an empty own summit is refused here.
    const std::string own_ref = chaser ? std::string() : summit(own_summit);
    if (!std::all_of(comment.begin(), comment.end(), is_printable_ascii))
        throw std::invalid_argument("提出用メモは半角英数字・記号で入力してください。");
    // The replacements go into a copy, so that comparing it with the original at the end shows
    // whether a warning is due. `a,"b"` becomes `a_'b'`.
    std::string note(comment);
    std::replace(note.begin(), note.end(), ',', '_');
    std::replace(note.begin(), note.end(), '"', '\'');

    // UTC date (YYYYMMDD) -> rows of that date, in selection order.
    std::map<std::string, std::string> groups;
    for (const LogRow& row : selection.rows) {
        try {
            const auto found = summits.find(key(row));
            // A row without an entry in the map counts as an empty summit, which is accepted for
            // activator and refused for chaser and s2s.
            const std::string other_ref =
                summit(found == summits.end() ? "" : found->second, kind == "activator");
            if (!own_ref.empty() && other_ref == own_ref)
                throw std::invalid_argument("自局と相手が同じ山頂番号です。");
            const store::logfile::QSO qso = row.qso();
            // Subtracting the offset can move a contact to the day before: 08:30 JST on 1 May is
            // 23:30 UTC on 30 April and goes into the file of 30 April.
            const auto utc = exporting::stamp(qso).local - store::logfile::JST_OFFSET;
            const auto day = std::chrono::floor<std::chrono::days>(utc);
            const std::chrono::year_month_day ymd{day};
            const int year = static_cast<int>(ymd.year());
            // The limit applies to the UTC year, so a contact at 05:00 JST on 1 January 2000 is
            // still in 1999 and is refused.
            if (year < 2000 || year > 2099)
                throw std::invalid_argument("このCSVの2桁年出力は2000～2099年に対応します。");
            const std::string_view sota_band = band(qso.band);
            if (sota_band.empty()) throw std::invalid_argument("SOTAバンドの対応が未定義です: " + qso.band);
            // Seconds are cut off, not rounded: 23:59:40 stays 23:59 and cannot slip into the next
            // day.
            const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(utc - day)};
            const std::string own_call = store::logfile::validate_station(row.own(), "");
            const std::string sota_mode = mode(qso.mode);
            const std::string other_call = store::logfile::validate_station(norm(qso.call), "");

            const auto yy = static_cast<unsigned>(year % 100);
            const auto mm = static_cast<unsigned>(ymd.month());
            const auto dd = static_cast<unsigned>(ymd.day());
            // Day first, with a two-digit year: 30 April 2024 is 30/04/24.
            const std::string date = dates::fixed_digits(dd, 2) + "/" + dates::fixed_digits(mm, 2) + "/" +
                                     dates::fixed_digits(yy, 2);
            const std::string time = dates::fixed_digits(clock.hours().count(), 2) +
                                     dates::fixed_digits(clock.minutes().count(), 2);
            std::string line = "V2";
            // The order of this list is the column order. Empty fields still get their comma, so
            // each record has ten columns including the V2 mark.
            for (const std::string_view field :
                 {std::string_view(own_call), std::string_view(own_ref), std::string_view(date),
                  std::string_view(time), sota_band, std::string_view(sota_mode),
                  std::string_view(other_call), std::string_view(other_ref), std::string_view(note)}) {
                line += ',';
                store::kit::csv::append_minimal(line, field);
            }
            line += "\r\n";
            // The key starts with the four-digit year, so the map's text order is also date order;
            // the 30/04/24 form would not sort that way.
            groups[std::to_string(year) + dates::fixed_digits(mm, 2) + dates::fixed_digits(dd, 2)] += line;
        } catch (const std::invalid_argument& e) {
            // Puts the log file name and line in front of the message so that the user can find
            // the contact. Exceptions of other types pass through unchanged.
            throw std::invalid_argument(path_utf8(row.path().filename()) + ":" + std::to_string(row.line()) +
                                        " " + e.what());
        }
    }
    // Reached with a selection that has no rows, and needed before rows.front() is used below.
    if (groups.empty()) throw std::invalid_argument("出力する交信がありません。");

    SotaPlan plan;
    plan.sessions = selection.sessions;
    plan.qsos = selection.rows.size();
    // The station comes from the first row alone, so the selection must hold a single own
    // callsign. Example: SOTA_JA1ABC_activator_JA-ST-001_20240430.csv.
    const std::string stem = "SOTA_" + dashed(selection.rows.front().own()) + "_" + std::string(kind) + "_" +
                             (own_ref.empty() ? std::string("chaser") : dashed(own_ref)) + "_";
    for (auto& [date, rows] : groups) plan.files.emplace_back(stem + date + ".csv", std::move(rows));
    if (note != comment)
        plan.warnings.emplace_back("提出用メモのカンマを _、二重引用符を単一引用符へ置換しました。");
    return plan;
}

}  // namespace kavlo::interchange::sota_export
