/*
 * Finds which name a country carried on a given day and whether a contact falls inside an entity's
 * validity window. load_history checks only that the JSON is an object with the right schema; the
 * shape of the rows is left to the code that reads them. historic_name passes over rows and
 * periods it cannot use and falls back to the name it was given, while valid_entity throws on a
 * malformed bound. Days are compared as "YYYY-MM-DD" text, whose alphabetical order is the
 * calendar order.
 */
#include "store/refdata/country_history.h"

#include <array>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"
#include "store/logfile/model.h"
#include "store/refdata/bundled_sync.h"
#include "store/storage/app_paths.h"
#include "store/storage/guarded_file.h"

namespace kavlo::store::refdata::country_history {
using namespace kavlo::store::kit;
using namespace kavlo::store::logfile;
using namespace kavlo::store::storage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view FILE_NAME = "country_history.json";

// The program's own copy of the reference data.
fs::path resource_db_folder() { return bundled_sync::source_folder(fs::path("config") / "db"); }

[[noreturn]] void bad_format() { throw std::invalid_argument(std::string(FORMAT_MESSAGE)); }

// "YYYY-MM-DD" (and whatever follows) as a day, when it is a real date.
std::optional<std::chrono::sys_days> parse_day(std::string_view s) {
    // Text after the date is accepted here, so callers that need a bare date test for a length of
    // 10 themselves, as utc_stamp and date_bound do.
    const auto ymd = dates::iso_date_prefix(s);
    if (!ymd) return std::nullopt;
    return std::chrono::sys_days{*ymd};
}

std::string day_text(std::chrono::sys_days day) {
    const std::chrono::year_month_day ymd{day};
    char buffer[16];
    // The zero padding makes the result comparable as text: unpadded, "2024-3-5" would sort after
    // "2024-12-31".
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

}  // namespace

ordered_json load_history(const std::optional<fs::path>& root) {
    const fs::path folder = root ? *root : data_directory();
    fs::path path = folder / "config" / "db" / FILE_NAME;
    // The fallback depends on existence alone: a data root copy that is present but malformed
    // raises an error and does not give way to the program's copy.
    if (!fs::exists(path)) path = resource_db_folder() / FILE_NAME;
    const Snapshot snapshot = Snapshot::read(path);
    if (!snapshot.data) {
        throw fs::filesystem_error("country history", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    ordered_json history;
    try {
        history = json_text::parse(*snapshot.data);
    } catch (const std::invalid_argument&) {
        // In the user's terms, as the other reference files say it; not the JSON reader's own text.
        throw std::invalid_argument("country_history.json をJSONとして読めません。");
    }
    if (!history.is_object()) bad_format();
    const auto schema = history.find("schema");
    // The type is tested before the value because 1.0 would compare equal to 1; only an integer is
    // accepted.
    if (schema == history.end() || !schema->is_number_integer() || *schema != 1) bad_format();
    return history;
}

// Works on the folded text one code point at a time, so spaces and punctuation vanish: "St. Kitts
// & Nevis" becomes "stkittsnevis". A name with no Latin letter or digit left gives an empty key.
std::string key(std::string_view value) {
    const std::string folded = text::casefold(value);
    std::string out;
    out.reserve(folded.size());
    std::size_t pos = 0;
    while (pos < folded.size()) {
        const char32_t cp = text::next_code_point(folded, pos);
        if (cp == U'\u00FC') {
            out.push_back('u');
        } else if (cp == U'\u0131') {
            out.push_back('i');
        } else if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) {
            out.push_back(static_cast<char>(cp));
        }
    }
    return out;
}

std::optional<std::string> period_name(const ordered_json& names_row, std::string_view day) {
    const auto periods = names_row.find("periods");
    if (periods == names_row.end() || !periods->is_array()) return std::nullopt;
    const std::string* found = nullptr;
    int covering = 0;
    for (const auto& period : *periods) {
        if (!period.is_object()) continue;
        const auto from = period.find("from");
        if (from == period.end() || !from->is_string()) continue;
        // A period includes its "from" day and excludes its "until" day. With one period until
        // "2022-06-01" and the next from "2022-06-01", that day belongs to the second alone, so
        // adjoining periods do not count as two.
        if (from->get_ref<const std::string&>() > day) continue;
        const auto until = period.find("until");
        if (until != period.end() && !until->is_null()) {
            if (!until->is_string() || until->get_ref<const std::string&>() <= day) continue;
        }
        const auto name = period.find("name");
        if (name == period.end() || !name->is_string()) continue;
        // Points into names_row, so nothing is copied until the one covering period is certain.
        found = &name->get_ref<const std::string&>();
        ++covering;
    }
    // No covering period and several overlapping ones are treated alike: no name is given, since
    // neither case settles on one.
    if (covering != 1) return std::nullopt;
    return *found;
}

std::string historic_name(std::string_view name, std::optional<std::string_view> when,
                          const ordered_json& history) {
    // Only the first ten characters take part in the comparison, so "2024-05-01T12:00" counts as
    // "2024-05-01". The text is not checked for being a date.
    const std::string day = when ? std::string(when->substr(0, 10)) : today_jst();
    const auto names = history.find("names");
    if (!history.is_object() || names == history.end() || !names->is_array()) return std::string(name);
    const std::string wanted = key(name);
    auto same = [&](const ordered_json& value) {
        return value.is_string() && key(value.get_ref<const std::string&>()) == wanted;
    };
    for (const auto& row : *names) {
        if (!row.is_object()) continue;
        bool matches = false;
        if (const auto canonical = row.find("canonical"); canonical != row.end()) matches = same(*canonical);
        if (const auto aliases = row.find("aliases");
            !matches && aliases != row.end() && aliases->is_array()) {
            for (const auto& alias : *aliases) {
                if (same(alias)) {
                    matches = true;
                    break;
                }
            }
        }
        if (!matches) continue;
        // A matching row without a single covering period does not end the search; a later row
        // with the same key may still supply the name.
        if (auto result = period_name(row, day)) return *result;
    }
    return std::string(name);
}

std::chrono::sys_seconds utc_stamp(const QSO& qso) {
    using namespace std::chrono;
    const auto day = parse_day(qso.date);
    const auto hh = dates::checked_number(qso.time, 0, 2), mm = dates::checked_number(qso.time, 3, 2);
    // The lengths and the colon are tested along with the numbers, so "08:30:15" is refused, not
    // cut to its first five characters.
    if (!day || qso.date.size() != 10 || qso.time.size() != 5 || qso.time[2] != ':' || !hh || *hh > 23 ||
        !mm || *mm > 59) {
        throw std::invalid_argument("交信日時を読めません: " + qso.date + " " + qso.time);
    }
    // JST is nine hours ahead of UTC, so the day may change: 2024-05-01 08:30 JST becomes
    // 2024-04-30 23:30 UTC. valid_entity must therefore take its day from this result and not from
    // qso.date.
    return sys_seconds{*day} + hours(*hh) + minutes(*mm) - duration_cast<seconds>(JST_OFFSET);
}

bool valid_entity(const ordered_json& row, const QSO& qso) {
    using namespace std::chrono;
    const sys_seconds moment = utc_stamp(qso);
    const std::string day = day_text(floor<days>(moment));
    auto bound = [&](const char* name) -> const std::string* {
        const auto it = row.find(name);
        if (it == row.end() || it->is_null()) return nullptr;
        if (!it->is_string()) bad_format();
        return &it->get_ref<const std::string&>();
    };
    // The length test keeps a bound with a time part from being compared as text with a bare
    // ten-character day.
    auto date_bound = [&](const char* name) -> const std::string* {
        const std::string* value = bound(name);
        if (value && (value->size() != 10 || !parse_day(*value))) bad_format();
        return value;
    };
    auto moment_bound = [&](const char* name) -> std::optional<sys_time<microseconds>> {
        const std::string* value = bound(name);
        if (!value) return std::nullopt;
        const auto parsed = dates::iso_moment_assume_utc(*value);
        if (!parsed) bad_format();
        return parsed;
    };
    if (!row.is_object()) bad_format();
    // The day bounds are both inclusive, whereas of the moment bounds below only "from_utc" is.
    // The first bound that excludes the contact ends the check, so bounds after it are not
    // examined for their format.
    if (const std::string* from = date_bound("from_date"); from && day < *from) return false;
    if (const std::string* through = date_bound("through_date"); through && day > *through) return false;
    if (const auto from = moment_bound("from_utc"); from && moment < *from) return false;
    if (const auto until = moment_bound("until_utc"); until && moment >= *until) return false;
    return true;
}

std::string today_jst() {
    const DateTime now = now_jst();
    // The local day count is wrapped as sys_days unchanged, with no zone conversion, so day_text
    // prints the date of the JST calendar.
    return day_text(
        std::chrono::sys_days{std::chrono::floor<std::chrono::days>(now.local).time_since_epoch()});
}

}  // namespace kavlo::store::refdata::country_history
