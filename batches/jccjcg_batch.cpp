/*
 * Resolves JCC/JCG codes, HIS QTH texts and remarks against the rows of the location master,
 * giving an empty result when the answer is not certain. Codes pass through _normalized_code and
 * remarks through _rmks_location_text before any row is compared. The look-ups exist as plain
 * scans over the JSON and as MasterIndex methods; both end in _unique_row_among or
 * unique_with_source, so the rule for a unique answer is kept in one place. Only qth_from_code
 * loads the master itself and turns a failed look-up into an exception with a reason. The last
 * functions judge whether a contact is Japanese and build its time stamp.
 */
#include "batches/jccjcg_batch.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "batches/master_index.h"
#include "store/kit/dates.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/input_normalization.h"
#include "store/logfile/qsl_marks.h"
#include "store/logfile/remarks_sections.h"
#include "store/refdata/countries.h"
#include "store/refdata/locations.h"

namespace kavlo::batches {

namespace {

namespace text = store::kit::text;
namespace dates = store::kit::dates;
namespace locations = store::refdata::locations;
using nlohmann::ordered_json;
using store::kit::Regex;
using store::kit::json_text::member_text;

// Five digits without a letter name a whole county, so this test decides where a synthetic county
// row may stand in for the master's rows.
bool bare_jcg(std::string_view code) { return code.size() == 5 && dates::is_digits(code); }

// Splits at white space judged by code point, so a multi-byte character is never cut. The views
// point into `s`, whose text must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        while (start < s.size()) {
            std::size_t next = start;
            if (!text::is_space(text::next_code_point(s, next))) break;
            start = next;
        }
        std::size_t end = start;
        while (end < s.size()) {
            std::size_t next = end;
            if (text::is_space(text::next_code_point(s, next))) break;
            end = next;
        }
        // Trailing white space leaves start and end both at the end of the text; the test keeps
        // that from adding an empty word.
        if (end > start) out.push_back(s.substr(start, end - start));
        pos = end;
    }
    return out;
}

std::string joined_words(std::string_view s) {
    std::string out;
    for (std::string_view w : words(s)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// The length test comes first because the subtraction would wrap around for a text shorter than
// the tail.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A prefecture QTH can be read for these shapes only: a prefix or a whole JCC/JCG code.
bool prefecture_shape(std::string_view v) {
    // Two digits pass here although _normalized_code refuses them: a bare prefix is enough to find
    // a prefecture, but is no code.
    if (dates::is_digits(v) && (v.size() == 2 || v.size() == 4 || v.size() == 5 || v.size() == 6))
        return true;
    return v.size() == 6 && dates::is_digits(v.substr(0, 5)) && v[5] >= 'A' && v[5] <= 'Z';
}

}  // namespace

// Only the shape is checked, not whether the master knows the code. Callers rely on the empty
// result to stop before searching, since an empty key could match rows that have no code.
std::string _normalized_code(std::string_view value) {
    const std::string code = store::logfile::jccjcg_code(value);
    if ((code.size() == 4 || code.size() == 6) && dates::is_digits(code)) return code;
    if (bare_jcg(code)) return code;
    if (code.size() == 6 && dates::is_digits(std::string_view(code).substr(0, 5)) && code[5] >= 'A' &&
        code[5] <= 'Z')
        return code;
    return {};
}

std::string _row_qth(const ordered_json& row) { return locations::qth_for_row(row); }

// The `code` field is consulted only when no source code matches, so the two kinds of match are
// never mixed in one result. The rows are copies and stay valid after the master is gone.
std::vector<ordered_json> rows_for_code(const ordered_json& data, std::string_view code) {
    std::vector<ordered_json> out;
    const std::string wanted = _normalized_code(code);
    if (wanted.empty() || !data.contains("rows")) return out;
    const ordered_json& rows = data["rows"];
    for (const auto& row : rows) {
        if (text::to_upper(member_text(row, "source_code")) == wanted) out.push_back(row);
    }
    if (!out.empty()) return out;
    for (const auto& row : rows) {
        if (text::to_upper(member_text(row, "code")) == wanted) out.push_back(row);
    }
    return out;
}

// Cuts each JCG row's QTH from the word before "gun" to the end, then requires all the cuts to
// agree without regard to case. For example "Okutama Nishitama gun Tokyo Japan" gives "Nishitama
// gun Tokyo Japan". Rows without a separate word "gun" add nothing and do not block an answer.
std::optional<std::string> _jcg_county_qth(const std::vector<ordered_json>& rows) {
    std::vector<std::string> counties;
    for (const auto& row : rows) {
        if (text::to_upper(member_text(row, "kind")) != "JCG") continue;
        // The reference form first: it is the one spelled uniformly across a county's towns.
        std::string kept(text::trim(member_text(row, "reference_qth")));
        if (kept.empty()) kept = std::string(text::trim(member_text(row, "verified_qth")));
        const auto parts = words(kept);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (text::casefold(parts[i]) != "gun") continue;
            // With "gun" as the first word there is no county name before it, and i - 1 below
            // would wrap around.
            if (i == 0) break;
            std::string county;
            for (std::size_t j = i - 1; j < parts.size(); ++j) {
                if (!county.empty()) county += ' ';
                county += parts[j];
            }
            counties.push_back(std::move(county));
            break;
        }
    }
    if (counties.empty()) return std::nullopt;
    const std::string first = text::casefold(counties.front());
    for (const auto& county : counties) {
        if (text::casefold(county) != first) return std::nullopt;
    }
    return locations::normalize_jcg_gun(counties.front());
}

namespace {

// Builds a row in the master's layout so that callers can treat a county like any other place.
// Both QTH fields hold the county, and `synthetic_county` tells it from a row that was read.
std::optional<ordered_json> county_row(const std::string& wanted, const std::vector<ordered_json>& rows) {
    if (!bare_jcg(wanted)) return std::nullopt;
    const auto county = _jcg_county_qth(rows);
    if (!county) return std::nullopt;
    return ordered_json{{"name", ""},
                        {"source_code", wanted},
                        {"code", wanted},
                        {"kind", "JCG"},
                        {"verified_qth", *county},
                        {"reference_qth", *county},
                        {"synthetic_county", true}};
}

// The one row among the matches of a QTH that has a source code.
std::optional<ordered_json> unique_with_source(const std::vector<const ordered_json*>& matches) {
    const ordered_json* found = nullptr;
    for (const ordered_json* row : matches) {
        // Matches without a source code are passed over, not counted: two matches of which one has
        // a source code still give an answer, while two with source codes give none.
        if (text::trim(member_text(*row, "source_code")).empty()) continue;
        if (found) return std::nullopt;
        found = row;
    }
    if (!found) return std::nullopt;
    return *found;
}

}  // namespace

std::optional<ordered_json> _generic_jcg_row(const ordered_json& data, std::string_view code) {
    const std::string wanted = _normalized_code(code);
    if (!bare_jcg(wanted)) return std::nullopt;
    return county_row(wanted, rows_for_code(data, wanted));
}

// The county is tried before the row count. A bare five-digit code with several towns can
// therefore still resolve, and one with a single town row gives the county when that row names it.
// `wanted` must already be normalised.
std::optional<ordered_json> _unique_row_among(std::string_view wanted,
                                              const std::vector<ordered_json>& rows) {
    if (auto county = county_row(std::string(wanted), rows)) return county;
    if (rows.size() == 1 && !_row_qth(rows.front()).empty()) return rows.front();
    return std::nullopt;
}

std::optional<ordered_json> unique_row_for_code(const ordered_json& data, std::string_view code) {
    const std::string wanted = _normalized_code(code);
    return _unique_row_among(wanted, rows_for_code(data, wanted));
}

std::optional<ordered_json> unique_row_for_qth(const ordered_json& data, std::string_view qth) {
    const auto matches = locations::exact_matches(data, qth);
    // The pointers refer to `matches`, which lives until the return; unique_with_source hands back
    // a copy.
    std::vector<const ordered_json*> rows;
    for (const auto& row : matches) rows.push_back(&row);
    return unique_with_source(rows);
}

// Keeps a pointer to the rows instead of copying them, so `data` must outlive the index and its
// rows must not change. Without "rows" the pointer stays unset and the look-ups find nothing.
MasterIndex::MasterIndex(const ordered_json& data) {
    if (!data.contains("rows")) return;
    rows_ = &data["rows"];
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        const ordered_json& row = (*rows_)[i];
        by_source_[text::to_upper(member_text(row, "source_code"))].push_back(i);
        by_code_[text::to_upper(member_text(row, "code"))].push_back(i);
        const std::string forms[] = {member_text(row, "name"), member_text(row, "verified_qth"),
                                     member_text(row, "reference_qth"), _row_qth(row)};
        // A row whose forms normalise to the same key is entered once under it. Entered twice, it
        // would look like two matches to unique_with_source and the place would no longer resolve.
        std::set<std::string> seen;
        for (const std::string& form : forms) {
            if (form.empty()) continue;
            std::string key = locations::normalize_lookup(form);
            if (!key.empty() && seen.insert(key).second) by_form_[std::move(key)].push_back(i);
        }
    }
}

// Follows the same precedence as the free rows_for_code: the counted code is used only when no
// source code matches. Positions were added in row order, so the results come in the master's
// order.
std::vector<ordered_json> MasterIndex::rows_for_code(std::string_view code) const {
    std::vector<ordered_json> out;
    const std::string wanted = _normalized_code(code);
    if (wanted.empty() || !rows_) return out;
    const std::vector<std::size_t>* found = nullptr;
    if (const auto it = by_source_.find(wanted); it != by_source_.end()) {
        found = &it->second;
    } else if (const auto by = by_code_.find(wanted); by != by_code_.end()) {
        found = &by->second;
    } else {
        return out;
    }
    for (std::size_t i : *found) out.push_back((*rows_)[i]);
    return out;
}

std::optional<ordered_json> MasterIndex::unique_row_for_code(std::string_view code) const {
    const std::string wanted = _normalized_code(code);
    return _unique_row_among(wanted, rows_for_code(wanted));
}

// Empty keys are never indexed, so a text that normalises to nothing finds no row.
std::optional<ordered_json> MasterIndex::unique_row_for_qth(std::string_view qth) const {
    if (!rows_) return std::nullopt;
    const auto it = by_form_.find(locations::normalize_lookup(qth));
    if (it == by_form_.end()) return std::nullopt;
    std::vector<const ordered_json*> rows;
    for (std::size_t i : it->second) rows.push_back(&(*rows_)[i]);
    return unique_with_source(rows);
}

// The look-up runs first and the reason is worked out only after it fails. A master that cannot be
// loaded is therefore reported even for an unusable code.
std::string qth_from_code(const std::filesystem::path& root, std::string_view code) {
    if (const auto row = unique_row_for_code(locations::load(root), code)) return _row_qth(*row);
    const std::string wanted = _normalized_code(code);
    if (wanted.empty()) throw std::invalid_argument(std::string(UNUSABLE_CODE));
    // Read again so that the reason given matches the master as it is now.
    const auto rows = rows_for_code(locations::load(root), wanted);
    if (rows.size() > 1) {
        throw std::invalid_argument(std::string(bare_jcg(wanted) ? UNCERTAIN_COUNTY : AMBIGUOUS_CODE));
    }
    // Reached with no row for the code, or with a single row whose display QTH is empty.
    throw std::invalid_argument(std::string(NO_LOCATION));
}

// NFKC comes first so that full-width digits and brackets take the plain forms the later patterns
// look for. As an example, "7.041 [1101]" loses the memo, then the brackets, and leaves "1101".
std::string _rmks_location_text(std::string_view remarks) {
    static const Regex decimal_memo{DECIMAL_MEMO};
    static const Regex separators{RMKS_SEPARATORS};
    const std::string rmks1 = text::nfkc(store::logfile::remarks_sections::primary(remarks));
    std::string cleaned = store::logfile::qsl_marks::blank_markers(text::trim(rmks1));
    cleaned = decimal_memo.replace(cleaned, " ");
    // Each run becomes a space rather than nothing, so "11,01" turns into "11 01" and is not fused
    // into "1101" here.
    cleaned = separators.replace(cleaned, " ");
    return joined_words(cleaned);
}

std::string code_from_rmks(std::string_view remarks) {
    return _normalized_code(_rmks_location_text(remarks));
}

// Takes the word before the final "Japan" as the prefecture. A source code starting with "10" and
// the QTH "Chiyoda Tokyo Japan" give "10" -> "Tokyo Japan". Names are compared as spelled, so a
// difference in case alone also drops the prefix.
std::map<std::string, std::string> _prefecture_map(const ordered_json& data) {
    std::map<std::string, std::set<std::string>> seen;
    if (data.contains("rows")) {
        for (const auto& row : data["rows"]) {
            const std::string source_code = member_text(row, "source_code");
            const std::string_view source = text::trim(source_code);
            if (source.size() < 2 || !dates::is_digits(source.substr(0, 2))) continue;
            const std::string qth = _row_qth(row);
            if (!ends_with(text::casefold(qth), " japan")) continue;
            const auto parts = words(qth);
            // A QTH of only " Japan" passes the test above but has one word, and the index
            // parts.size() - 2 would wrap around.
            if (parts.size() < 2) continue;
            seen[std::string(source.substr(0, 2))].insert(std::string(parts[parts.size() - 2]));
        }
    }
    std::map<std::string, std::string> out;
    for (const auto& [prefix, names] : seen) {
        if (names.size() == 1) out.emplace(prefix, *names.begin() + " Japan");
    }
    return out;
}

std::string prefecture_qth_from_rmks(const ordered_json& data, std::string_view remarks) {
    const std::string value = store::logfile::jccjcg_code(_rmks_location_text(remarks));
    // The area numbers have three digits, a length prefecture_shape refuses, so they must be
    // tested before it.
    if (std::find(HOKKAIDO_REGION_CODES.begin(), HOKKAIDO_REGION_CODES.end(), value) !=
        HOKKAIDO_REGION_CODES.end())
        return "Hokkaido Japan";
    // Leaves before the map is built, which would read every row of the master for a remark that
    // cannot give a prefecture.
    if (!prefecture_shape(value)) return {};
    return prefecture_qth_from_rmks(_prefecture_map(data), remarks);
}

std::string prefecture_qth_from_rmks(const std::map<std::string, std::string>& prefectures,
                                     std::string_view remarks) {
    const std::string value = store::logfile::jccjcg_code(_rmks_location_text(remarks));
    if (std::find(HOKKAIDO_REGION_CODES.begin(), HOKKAIDO_REGION_CODES.end(), value) !=
        HOKKAIDO_REGION_CODES.end())
        return "Hokkaido Japan";
    if (!prefecture_shape(value)) return {};
    // The shape test above guarantees at least two leading digits, so the prefix can be cut
    // without a length check.
    const auto it = prefectures.find(value.substr(0, 2));
    return it == prefectures.end() ? std::string() : it->second;
}

// A hint of another country wins even over a HIS QTH that ends in "Japan". `has_unique_qth` is
// called only for a QTH that is filled and does not say Japan itself, which spares the master
// search in the common cases.
bool _domestic_with(const std::optional<std::string>& hint_country, std::string_view his_qth,
                    const std::function<bool(std::string_view)>& has_unique_qth) {
    if (hint_country && text::casefold(*hint_country) != "japan") return false;
    const std::string_view qth = text::trim(his_qth);
    if (!qth.empty()) {
        const std::string folded = text::casefold(qth);
        if (folded == "japan" || ends_with(folded, " japan")) return true;
        return has_unique_qth(qth);
    }
    // A hint that gets this far can only be Japan, so its presence alone decides for an empty HIS
    // QTH.
    return hint_country.has_value();
}

std::optional<std::string> _country_hint(const store::refdata::countries::Countries& table,
                                         std::string_view call) {
    try {
        if (auto hint = table.lookup(call)) return std::move(hint->country);
    } catch (const std::exception&) {
        // A call the table cannot read gives no hint; HIS QTH alone decides.
    }
    return std::nullopt;
}

bool _domestic_qso(const store::refdata::countries::Countries& table, const ordered_json& data,
                   const store::logfile::QSO& qso) {
    return _domestic_with(_country_hint(table, qso.call), qso.his_qth,
                          [&](std::string_view qth) { return unique_row_for_qth(data, qth).has_value(); });
}

// Compares the whole text: "Tokyo Japan" already names a place and gives false.
bool _japan_or_blank(std::string_view value) {
    const std::string folded = text::casefold(text::trim(value));
    return folded.empty() || folded == "japan";
}

// Reads the numbers at fixed positions: year at 0, month at 5 and day at 8 of the date text, hour
// at 0 and minute at 3 of the time text. A change to either text layout must be followed here.
store::logfile::DateTime _stamp(const store::logfile::QSO& qso) {
    using namespace std::chrono;
    using store::kit::dates::number;
    const std::string d = store::logfile::date_text(qso.date);
    const std::string t = store::logfile::time_text(qso.time);
    const year_month_day ymd{year{number(d, 0, 4)}, month{static_cast<unsigned>(number(d, 5, 2))},
                             day{static_cast<unsigned>(number(d, 8, 2))}};
    const local_time<microseconds> at = local_days{ymd} + hours{number(t, 0, 2)} + minutes{number(t, 3, 2)};
    // The clock time is not converted; it is kept as local time with the JST offset beside it.
    // Seconds are left out, so contacts within one minute get equal stamps.
    return {at, store::logfile::JST_OFFSET};
}

}  // namespace kavlo::batches
