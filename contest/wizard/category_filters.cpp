/*
 * Sorts contest categories into display facets and tests them against a declared station type and
 * power. Category texts are first normalised (NFKC, trimmed, upper case where needed), then each
 * facet function runs an ordered chain of tests in which the first hit wins, so reordering the
 * tests changes the results. classify_categories wraps category_facets for a whole list, while
 * category_compatible is independent of the facets and reads the category's limits directly.
 */
#include "contest/wizard/category_filters.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "contest/rules/document_access.h"
#include "store/kit/decimal.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"

namespace kavlo::contest {
// File-local helpers, named apart from the other contest files that share a unity build.
namespace facets_impl {

namespace text = store::kit::text;
using detail::member;
using store::kit::Decimal;

// A value as the facets read it: its text (a number in its JSON form, empty when absent), NFKC, trimmed.
std::string facet_text(const Document* value) {
    // Values that are neither text nor number (null, booleans, lists, objects) also come out
    // empty.
    if (value == nullptr) return {};
    std::string raw;
    if (value->is_string())
        raw = detail::str(*value);
    else if (value->is_number())
        raw = store::kit::json_text::dump(*value);
    return std::string(text::trim(text::nfkc(raw)));
}

std::string facet_upper(const Document* value) { return text::to_upper(facet_text(value)); }

bool facet_has(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The normalised texts of a list member, blank ones (and `skip`) dropped, repeats kept once.
std::vector<std::string> facet_list(const Document& category, std::string_view key, bool upper,
                                    std::string_view skip = {}) {
    // Comparison happens after normalising, so with upper set ["cw", " CW ", ""] gives just "CW".
    // First-seen order is kept.
    std::vector<std::string> out;
    const Document* list = member(&category, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const Document& v : *list) {
        std::string s = upper ? facet_upper(&v) : facet_text(&v);
        if (s.empty() || (!skip.empty() && s == skip)) continue;
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    return out;
}

// A number read from a JSON number or a text; nullopt when it is neither.
std::optional<Decimal> power_value(const Document* value) {
    if (value == nullptr || value->is_null() || value->is_boolean()) return std::nullopt;
    // A JSON number that cannot be converted counts as no limit at all instead of failing the
    // whole category list.
    try {
        if (value->is_number()) return decimal(*value);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
    if (value->is_string()) return Decimal::parse(text::trim(text::nfkc(detail::str(*value))));
    return std::nullopt;
}

std::string region_facet(const std::string& name, const std::string& upper_name,
                         const std::string& upper_id) {
    // The order of this list decides, not the position in the name: a name holding both 県外 and 県内
    // gives 県内.
    static constexpr std::string_view TOKENS[] = {"県内", "県外", "管内", "管外",
                                                  "市内", "市外", "国内", "海外"};
    for (std::string_view token : TOKENS)
        if (facet_has(name, token)) return std::string(token);
    // The name's DX is tested before the id's prefixes, so a category with DX in its name and an
    // id starting with "IN" is still 海外/DX.
    if (facet_has(upper_name, "DX")) return "海外/DX";
    for (std::string_view prefix : {"I-", "IN", "LOCAL"})
        if (upper_id.starts_with(prefix)) return "地域内";
    for (std::string_view prefix : {"O-", "OUT"})
        if (upper_id.starts_with(prefix)) return "地域外";
    return std::string(UNSORTED_FACET);
}

// Whether `word` stands in the upper-case search text with no letter A-Z directly before or after it
// (digits, "_", "-", blanks and any other character separate words).
bool standalone(std::string_view search, std::string_view word) {
    // "SO" is found in "SO-AB" and "SO2R" but not in "SOAB". A rejected hit moves the search on by
    // one character, so a later free-standing occurrence still counts.
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (std::size_t at = search.find(word); at != std::string_view::npos; at = search.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !letter(search[at - 1])) && (end == search.size() || !letter(search[end])))
            return true;
    }
    return false;
}

std::string operation_facet(const std::string& search) {
    // Single operator is tested first and therefore wins when the text carries marks of both
    // kinds. The search text must already be in upper case.
    if (standalone(search, "SO") || facet_has(search, "シングルオペ") || facet_has(search, "SINGLE OP"))
        return "シングルオペ";
    if (standalone(search, "MO") || facet_has(search, "マルチオペ") || facet_has(search, "MULTI OP"))
        return "マルチオペ";
    return std::string(UNSORTED_FACET);
}

template <std::size_t N>
bool all_within(const std::vector<std::string>& modes, const std::array<std::string_view, N>& set) {
    // all_of is true for an empty list, so without the first test a category that names no modes
    // would be classed as phone.
    return !modes.empty() && std::all_of(modes.begin(), modes.end(), [&set](const std::string& m) {
        return std::find(set.begin(), set.end(), m) != set.end();
    });
}

std::string mode_facet(const std::vector<std::string>& modes, const std::string& search) {
    const bool only = modes.size() == 1;
    // RTTY has to come before the digital test because DIGITAL_MODES contains it too. The modes
    // ["RTTY", "FT8"] give デジタル unless the name or id mentions RTTY.
    if (facet_has(search, "RTTY") || (only && modes[0] == "RTTY")) return "RTTY";
    // A name with both 電信 and 電話 is not taken as CW; with the modes ["CW", "SSB"] it falls through
    // to MIX／複合.
    if ((only && modes[0] == "CW") || (facet_has(search, "電信") && !facet_has(search, "電話")))
        return "電信";
    if (all_within(modes, PHONE_MODES)) return "電話";
    if (all_within(modes, DIGITAL_MODES)) return "デジタル";
    if (modes.size() > 1 || facet_has(search, "MIX")) return "MIX／複合";
    return std::string(UNSORTED_FACET);
}

std::string band_facet(const std::vector<std::string>& bands, const std::string& upper_name) {
    // The "*" entry was dropped by the caller, so a list of only "*" arrives empty and ends up
    // unsorted, whatever the name says. A single "7" becomes "7 MHz".
    if (bands.size() == 1) return bands[0] + " MHz";
    if (bands.size() > 1 && (facet_has(upper_name, "オール") || facet_has(upper_name, "ALL")))
        return "オールバンド";
    if (bands.size() > 1) return "複数バンド";
    return std::string(UNSORTED_FACET);
}

}  // namespace facets_impl

Document facets_document(const CategoryFacets& facets) {
    using namespace facets_impl;
    Document out = Document::object();
    out["region"] = facets.region;
    out["operation"] = facets.operation;
    out["mode"] = facets.mode;
    out["power"] = facets.power;
    out["band"] = facets.band;
    return out;
}

CategoryFacets category_facets(const Document& category) {
    using namespace facets_impl;
    const std::string name = facet_text(member(&category, "name"));
    const std::string upper_name = text::to_upper(name);
    const std::string upper_id = facet_upper(member(&category, "id"));
    // The blank keeps the last letter of the name and the first of the id from joining, which
    // would hide or invent a word for standalone.
    const std::string search = upper_name + " " + upper_id;

    CategoryFacets out;
    out.region = region_facet(name, upper_name, upper_id);
    out.operation = operation_facet(search);
    out.mode = mode_facet(facet_list(category, "modes", true), search);
    const auto max_power = power_value(member(&category, "max_power"));
    // The limit is inclusive: a max_power of 5 is QRP, 5.1 is not. Without a readable max_power
    // only the text can make it QRP.
    out.power = facet_has(search, "QRP") || (max_power && *max_power <= Decimal(5))
                    ? "QRP"
                    : std::string(ORDINARY_POWER);
    out.band = band_facet(facet_list(category, "bands", false, "*"), upper_name);
    return out;
}

std::vector<ClassifiedCategory> classify_categories(const Document& categories) {
    using namespace facets_impl;
    std::vector<ClassifiedCategory> out;
    if (!categories.is_array()) return out;
    out.reserve(categories.size());
    for (const Document& category : categories) {
        ClassifiedCategory entry;
        entry.id = detail::text_of(member(&category, "id"));
        entry.name = detail::text_of(member(&category, "name"));
        const Document* code = member(&category, "submission_code");
        // A submission_code that is not text falls back to the id, but an empty text is kept as it
        // is.
        entry.submission_code = code != nullptr && code->is_string() ? detail::str(*code) : entry.id;
        entry.facets = category_facets(category);
        // Points into the caller's list, so passing a temporary would leave the pointer dangling.
        entry.source = &category;
        out.push_back(std::move(entry));
    }
    return out;
}

bool category_compatible(const Document& category, std::string_view station_type, std::string_view power) {
    using namespace facets_impl;
    if (!station_type.empty()) {
        // The category's types are normalised here but station_type is compared as given, case
        // included. A category without a list accepts every type.
        const std::vector<std::string> types = facet_list(category, "station_types", false);
        if (!types.empty() && std::find(types.begin(), types.end(), station_type) == types.end())
            return false;
    }
    // Unreadable power becomes 0, which skips both limits below.
    const Decimal declared = Decimal::parse(text::trim(text::nfkc(power))).value_or(Decimal());
    if (declared.sign() > 0) {
        // The upper limit is inclusive and the lower one exclusive: with max_power 100 and
        // min_power_exclusive 5, a power of 100 passes and 5 is refused.
        if (const auto max = power_value(member(&category, "max_power")); max && declared > *max)
            return false;
        if (const auto low = power_value(member(&category, "min_power_exclusive")); low && declared <= *low)
            return false;
    }
    return true;
}

}  // namespace kavlo::contest
