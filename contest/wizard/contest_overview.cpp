/*
 * Turns a contest rule document into a fixed list of labelled text rows, using structured fields
 * where they exist and pattern searches over the submission instructions where they do not.
 * `overview_rows` drives everything: it takes the event section, the instructions text and the
 * year once, then hands them to one helper per row. The helpers share no changing state; they read
 * the document and return text, with a fixed Japanese phrase when nothing is found. Lists pass
 * through `OrderedDistinct`, so values appear once and in document order. Deadlines can also be
 * read on their own through `instructions_deadline`, which tries its patterns from the most to the
 * least explicit.
 */
#include "contest/wizard/contest_overview.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "contest/rules/document_access.h"
#include "contest/rules/event_section.h"
#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/json_text.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"

namespace kavlo::contest {
// File-local helpers, named apart from the other contest files that share a unity build.
namespace overview_impl {

namespace text = store::kit::text;
using detail::member;
using detail::text_of;
using store::kit::Decimal;
using store::kit::Regex;
using store::kit::RegexMatch;

// `list_of` returns a reference, so its fallback has to outlive the call; a local empty list would
// dangle in the range-for loops that walk the result.
const Document EMPTY_LIST = Document::array();

// The member as a list; an empty one when it is missing or not a list.
const Document& list_of(const Document* value) {
    return value != nullptr && value->is_array() ? *value : EMPTY_LIST;
}

// A value as the overview shows it: text trimmed, a number in its JSON form; nothing else counts.
std::string shown_value(const Document& value) {
    if (value.is_string()) return std::string(text::trim(detail::str(value)));
    if (value.is_number()) return store::kit::json_text::dump(value);
    return {};
}

// Values in first-seen order, blank ones and repeats dropped.
class OrderedDistinct {
  public:
    void add(const Document& value) { add_text(shown_value(value)); }
    void add_text(std::string value) {
        // The set receives a copy and decides whether the value is new; only then is the original
        // moved into the ordered list. Moving first would leave an empty string to compare.
        if (value.empty() || !seen_.insert(value).second) return;
        values_.push_back(std::move(value));
    }
    void add_all(const Document* list) {
        for (const Document& v : list_of(list)) add(v);
    }
    const std::vector<std::string>& values() const { return values_; }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> values_;
};

// Joins `count` parts starting at `first`; the default count of -1 means "to the end".
std::string overview_joined(const std::vector<std::string>& parts, std::string_view separator,
                            std::size_t first = 0, std::size_t count = static_cast<std::size_t>(-1)) {
    std::string out;
    // The sentinel is tested before adding, because `first` + -1 would wrap around. The result is
    // clamped to the list, so asking for 4 of 2 names joins 2, and a `first` past the end gives an
    // empty text.
    const std::size_t end =
        std::min(parts.size(), count == static_cast<std::size_t>(-1) ? parts.size() : first + count);
    for (std::size_t i = first; i < end; ++i) {
        if (i > first) out += separator;
        out += parts[i];
    }
    return out;
}

// The first four names joined, " ほか" after them when there are more.
std::string first_four(const std::vector<std::string>& names) {
    std::string out = overview_joined(names, " / ", 0, 4);
    if (names.size() > 4) out += " ほか";
    return out;
}

// A category's name, else its identifier, trimmed.
std::string category_label(const Document& category) {
    std::string name(text::trim(text_of(member(&category, "name"))));
    if (!name.empty()) return name;
    return std::string(text::trim(text_of(member(&category, "id"))));
}

// The numeric value of a run of decimal digits of any script; nullopt when something else is in it.
std::optional<std::int64_t> digit_run_value(std::string_view digits) {
    // An empty run yields 0, not nullopt, so callers that treat a part as optional test for
    // emptiness before calling.
    std::int64_t value = 0;
    std::size_t pos = 0;
    while (pos < digits.size()) {
        const int d = text::decimal_digit_value(text::next_code_point(digits, pos));
        // The bound is checked before the multiplication: a value of at most 100,000,000,000 times
        // ten plus nine still fits in 64 bits, so a long digit run ends in nullopt instead of
        // overflowing.
        if (d < 0 || value > 100'000'000'000LL) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// The same digits written in ASCII ("." kept), for the decimal reader.
std::string ascii_digits(std::string_view digits) {
    std::string out;
    std::size_t pos = 0;
    while (pos < digits.size()) {
        const char32_t cp = text::next_code_point(digits, pos);
        const int d = text::decimal_digit_value(cp);
        // A character that is not a digit is narrowed to one byte, which only works for ASCII. The
        // watt pattern guarantees that by capturing digits and "." alone: "５０.５" becomes "50.5".
        out += d >= 0 ? static_cast<char>('0' + d) : static_cast<char>(cp);
    }
    return out;
}

// ---- deadline -----------------------------------------------------------------------------------

// The leading digit of a year, month, day, hour and minute is ASCII; the others may be any decimal
// digit (full-width ones included).
constexpr std::string_view DATE_PART = "(?<y>[12]\\d{3})[-/](?<m>[01]\\d|\\d)[-/](?<d>[0-3]\\d|\\d)";
// This form has no `y` group; `deadline_of` sees an empty year and takes the rule's year. The
// two-digit alternative stands first so that "12月" is read as 12, while "3月" falls back to the
// single digit.
constexpr std::string_view MONTH_DAY_PART = "(?<m>[01]\\d|\\d)月(?<d>[0-3]\\d|\\d)日";
// The whole time is optional, but hour and minute come as a pair, so a filled `h` implies a filled
// `n`.
constexpr std::string_view TIME_PART = "(?:\\s*(?<h>[0-2]\\d|\\d):(?<n>[0-5]\\d))?";

const std::vector<Regex>& deadline_patterns() {
    static const std::vector<Regex> patterns = [] {
        const std::string date(DATE_PART), month_day(MONTH_DAY_PART), time(TIME_PART);
        // The order is the priority used by `instructions_deadline`: dates with a year before
        // dates without one, and within each kind the keyword before the date ahead of the keyword
        // after it. The static list is built once, on first use.
        return std::vector<Regex>{
            Regex("締切\\s*" + date + time),
            Regex(date + time + "\\s*(?:締切|まで)"),
            Regex("締切\\s*" + month_day + time),
            Regex(month_day + time + "\\s*(?:締切|必着|消印有効|まで)"),
        };
    }();
    return patterns;
}

// Turns one pattern match into "YYYY-MM-DD", with " HH:MM" when a time was written. An empty
// result means the match is no usable date and the caller should try the next pattern.
std::string deadline_of(const RegexMatch& match, long long rule_year) {
    const std::optional<std::int64_t> year =
        match.group("y").empty() ? std::optional<std::int64_t>(rule_year) : digit_run_value(match.group("y"));
    const auto month = digit_run_value(match.group("m"));
    const auto day = digit_run_value(match.group("d"));
    // The patterns admit impossible values such as month 19 or day 39, so the numbers are checked
    // here. The null tests must come before the dereferences, and the year and month ranges before
    // the casts to int. With year 2023, "2月29日" passes the ranges but fails `is_real_date`.
    if (!year || !month || !day || *year < 1 || *year > 9999 || *month < 1 || *month > 12 ||
        !store::kit::dates::is_real_date(static_cast<int>(*year), static_cast<int>(*month),
                                         static_cast<int>(*day)))
        return {};
    std::string out = store::kit::dates::fixed_digits(*year, 4) + "-" +
                      store::kit::dates::fixed_digits(*month, 2) + "-" +
                      store::kit::dates::fixed_digits(*day, 2);
    if (!match.group("h").empty()) {
        const auto hour = digit_run_value(match.group("h"));
        const auto minute = digit_run_value(match.group("n"));
        // The pattern lets hours up to 29 through. An hour above 23 discards the whole match, the
        // date included, rather than returning the date alone.
        if (!hour || !minute || *hour > 23 || *minute > 59) return {};
        out += " " + store::kit::dates::fixed_digits(*hour, 2) + ":" +
               store::kit::dates::fixed_digits(*minute, 2);
    }
    return out;
}

// ---- rows ---------------------------------------------------------------------------------------

std::string windows_text(const Document& event) {
    std::string zone = text_of(member(&event, "timezone"));
    if (zone.empty()) zone = "JST";
    const auto shown = [&zone](const Document* value) {
        const std::string s = text_of(value);
        // The zone is appended only to text that `stamp` accepts; anything else is shown as
        // written.
        return stamp(s) ? s + " " + zone : s;
    };
    std::vector<std::string> parts;
    for (const Document& window : list_of(member(&event, "windows"))) {
        parts.push_back(shown(member(&window, "start")) + " ～ " + shown(member(&window, "end")));
    }
    return parts.empty() ? "登録なし" : overview_joined(parts, " ／ ");
}

// Bands named by the time windows take precedence. Category bands are read only when the windows
// yield none, so the two sources are never mixed.
std::string bands_text(const Document& event) {
    OrderedDistinct bands;
    for (const Document& window : list_of(member(&event, "windows"))) bands.add_all(member(&window, "bands"));
    if (bands.values().empty()) {
        for (const Document& category : list_of(member(&event, "categories")))
            bands.add_all(member(&category, "bands"));
    }
    return bands.values().empty() ? "登録なし" : overview_joined(bands.values(), " / ");
}

// The modes of all bands in `band_modes` are merged into one list; the categories serve only as a
// fallback when that gives nothing.
std::string modes_text(const Document& event) {
    OrderedDistinct modes;
    if (const Document* band_modes = member(&event, "band_modes");
        band_modes != nullptr && band_modes->is_object()) {
        for (const auto& [band, list] : band_modes->items()) modes.add_all(&list);
    }
    if (modes.values().empty()) {
        for (const Document& category : list_of(member(&event, "categories")))
            modes.add_all(member(&category, "modes"));
    }
    const auto& values = modes.values();
    // One "*" anywhere in the collected list replaces the whole list, even when specific modes
    // stand beside it.
    if (std::find(values.begin(), values.end(), "*") != values.end()) return "全モード（規約データ上）";
    return values.empty() ? "登録なし" : overview_joined(values, " / ");
}

std::string multi_band_text(const Document& event) {
    OrderedDistinct names;
    for (const Document& category : list_of(member(&event, "categories"))) {
        // A new collector per category, so the count covers that category's distinct bands: a band
        // listed twice counts once.
        OrderedDistinct bands;
        bands.add_all(member(&category, "bands"));
        const std::size_t count = bands.values().size();
        // max_bands counts the category's own bands when absent.
        bool several_allowed = count > 1;
        // A numeric `max_bands` overrides the assumption above. A category with 3 bands and
        // `max_bands` 1 is left out, since its entrant must pick a single band; a `max_bands` that
        // is not a number is ignored.
        if (const Document* mb = member(&category, "max_bands"); mb != nullptr && mb->is_number()) {
            if (mb->is_number_float())
                several_allowed = mb->get<double>() > 1;
            else if (const auto n = store::kit::json_text::whole_number(*mb))
                several_allowed = *n > 1;
            else
                several_allowed = mb->is_number_unsigned();  // beyond 64 bits: certainly more than one
        }
        if (count > 1 && several_allowed) names.add_text(category_label(category));
    }
    if (names.values().empty()) return "なし（登録部門上）";
    // The figure counts distinct labels, not categories: two categories with the same name count
    // once, and one with neither name nor identifier is not counted.
    return "あり（" + std::to_string(names.values().size()) + "部門）：" + first_four(names.values());
}

std::string stations_text(const Document& event) {
    // Region classes are inferred from words inside the category names. The output follows this
    // table's order, not the document's.
    static constexpr std::pair<std::string_view, std::string_view> REGION_TOKENS[] = {
        {"県内", "県内局"}, {"県外", "県外局"}, {"管内", "管内局"}, {"管外", "管外局"},
        {"都内", "都内局"}, {"都外", "都外局"}, {"市内", "市内局"}, {"市外", "市外局"},
        {"国内", "国内局"}, {"海外", "海外局"}, {"DX", "海外/DX局"}};
    std::vector<std::string> names;
    for (const Document& category : list_of(member(&event, "categories")))
        names.push_back(text_of(member(&category, "name")));
    std::vector<std::string> regions;
    for (const auto& [token, label] : REGION_TOKENS) {
        if (std::any_of(names.begin(), names.end(),
                        [token = token](const std::string& n) { return n.find(token) != std::string::npos; }))
            regions.emplace_back(label);
    }
    const std::string region = regions.empty() ? "登録なし" : overview_joined(regions, " / ");

    std::string types = "登録なし";
    const Document* entrant = member(&event, "entrant");
    // The guest policy is reported only together with `station_types`; without that member the
    // types part keeps its "登録なし".
    if (const Document* listed = member(entrant, "station_types")) {
        std::unordered_set<std::string> checklog_only;
        for (const Document& t : list_of(member(entrant, "checklog_only_types")))
            if (t.is_string()) checklog_only.insert(detail::str(t));
        std::vector<std::string> items;
        for (const Document& t : list_of(listed)) {
            if (!t.is_string()) continue;
            const std::string& type = detail::str(t);
            // An unknown type code is shown unchanged, so it stays visible in the row.
            std::string item = type == "individual" ? "個人局"
                               : type == "club"     ? "社団局"
                               : type == "special"  ? "特別局・特別記念局"
                                                    : type;
            if (checklog_only.count(type) > 0) item += "（チェックログのみ）";
            items.push_back(std::move(item));
        }
        const std::string policy = text_of(member(entrant, "guest_policy"));
        if (policy == "allowed") items.emplace_back("ゲストOP可");
        if (policy == "forbidden") items.emplace_back("ゲストOP不可");
        if (policy == "mo_only") items.emplace_back("ゲストOPはマルチOPのみ");
        types = overview_joined(items, " / ");
    }
    // Only when both halves are missing does the row shrink to the bare phrase. With one half
    // known, the other is still spelled out: "地域区分：県内局 ／ 局種：登録なし".
    if (region == "登録なし" && types == "登録なし") return "登録なし";
    return "地域区分：" + region + " ／ 局種：" + types;
}

std::optional<Decimal> decimal_value(const Document& value) {
    if (!value.is_number() || value.is_boolean()) return std::nullopt;
    // These two exceptions mean the number cannot be held as a Decimal; it is then skipped so that
    // one odd value does not stop the overview.
    try {
        return decimal(value);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
}

// Builds the power row from the reviewed text if there is one. Otherwise it gathers the category
// limits and the watt figures found in the instructions, and with no figure at all looks for a "no
// limit" phrase.
OverviewRow power_row(const Document& event, const std::string& instructions) {
    OverviewRow row{"送信出力", {}, false};
    std::string view(text::trim(text_of(member(member(&event, "rule_view"), "power"))));
    if (!view.empty()) {
        row.text = std::move(view);
    } else {
        // The set sorts the figures and merges equal ones from different sources: limits of 100
        // and 5 plus "50W" in the instructions read "5 W / 50 W / 100 W".
        std::set<Decimal> values;
        for (const Document& category : list_of(member(&event, "categories"))) {
            if (const Document* max = member(&category, "max_power"))
                if (auto v = decimal_value(*max)) values.insert(*v);
            if (const Document* by_band = member(&category, "power_by_band");
                by_band != nullptr && by_band->is_object())
                for (const auto& [band, value] : by_band->items())
                    if (auto v = decimal_value(value)) values.insert(*v);
        }
        static const Regex WATTS("(?<!\\d)(\\d+(?:\\.\\d+)?)\\s*[Ww]");
        for (const RegexMatch& m : WATTS.find_all(instructions)) {
            // The pattern can capture full-width digits, so they are rewritten in ASCII before
            // parsing.
            if (auto v = Decimal::parse(ascii_digits(m[1]))) values.insert(*v);
        }
        if (values.empty()) {
            // At most 12 characters on the same line may stand between the power word and the
            // phrase, which keeps an unrelated "制限なし" further on from counting.
            static const Regex UNLIMITED("(?:送信出力|空中線電力|出力)[^\\r\\n]{0,12}?(?:制限なし|制限無し)");
            row.text = UNLIMITED.contains(instructions) ? "制限なし" : "登録なし";
        } else {
            std::vector<std::string> shown;
            for (const Decimal& v : values) shown.push_back(v.to_string() + " W");
            row.text = "明示された上限・出力値: " + overview_joined(shown, " / ");
            if (values.size() > 1) row.text += "（部門・バンド等により異なる）";
        }
    }
    static const Regex WATT_VALUE("\\d+(?:\\.\\d+)?\\s*W");
    // The flag is judged on the finished text, so a reviewed text that names a wattage is marked
    // as well, while "制限なし" and "登録なし" are not.
    row.important = WATT_VALUE.contains(row.text);
    return row;
}

// A sentence as the overview words it: the shorthand of confirmation texts spelled out.
std::string reworded(std::string sentence) {
    // Order matters: the second entry begins with the third one's text, so the longer phrase has
    // to be replaced first, or only its opening words would be exchanged.
    static constexpr std::pair<std::string_view, std::string_view> PLAIN[] = {
        {"SO移動の例外以外は場所を変更していない",
         "シングルオペの移動運用として規約で認められる場合を除き、コンテスト中に運用場所を変更していません"},
        {"SO移動例外以外の場所変更はない",
         "シングルオペの移動運用として規約で認められる場合を除き、コンテスト中に運用場所を変更していません"},
        {"SO移動例外", "シングルオペの移動運用として規約で認められる例外"},
        {"移動SOの許可範囲", "シングルオペの移動運用で認められた範囲"},
    };
    for (const auto& [found, shown] : PLAIN) {
        // The result is built in a separate string and the search resumes after each hit in the
        // old one, so inserted text is not searched again for the same phrase.
        std::string out;
        std::size_t from = 0;
        for (std::size_t at; (at = sentence.find(found, from)) != std::string::npos;
             from = at + found.size()) {
            out.append(sentence, from, at - from);
            out += shown;
        }
        out.append(sentence, from);
        sentence = std::move(out);
    }
    static const Regex CHANGED_WITHIN(
        "運用場所を変更していない、又はシングルオペの移動運用で認められた範囲（([^）]*)）のみで変更した");
    // Runs after the table because its pattern contains wording the table's last entry produces.
    // "運用場所を変更していない、又は移動SOの許可範囲（県内）のみで変更した" is first expanded, then matches here, and "県内" is
    // carried over as $1.
    return CHANGED_WITHIN.replace(
        sentence,
        "コンテスト中は運用場所を変更していません。移動運用するシングルオペの場合は、"
        "規約で認められた範囲（$1）内のみで移動しています");
}

// Collects every sentence mentioning "移動" from the event's flags, then the categories' flags, then
// the instructions. Only two are shown, so this order decides which ones.
std::string portable_text(const Document& event, const std::string& instructions) {
    std::vector<std::string> texts;
    for (const Document& flag : list_of(member(&event, "required_flags"))) texts.push_back(text_of(&flag));
    for (const Document& category : list_of(member(&event, "categories")))
        for (const Document& flag : list_of(member(&category, "required_flags")))
            texts.push_back(text_of(&flag));
    texts.push_back(instructions);
    static const Regex SENTENCE_END("(?:。|\\R)+");
    OrderedDistinct found;
    for (const std::string& t : texts) {
        std::size_t from = 0;
        const auto take = [&](std::size_t end) {
            // Sentences are reworded before they are compared, so two shorthand forms that expand
            // to the same wording appear once.
            const std::string sentence =
                reworded(std::string(text::trim(std::string_view(t).substr(from, end - from))));
            if (sentence.find("移動") != std::string::npos) found.add_text(sentence);
        };
        for (const RegexMatch& m : SENTENCE_END.find_all(t)) {
            take(m.begin());
            from = m.end();
        }
        // Takes what follows the last separator; a text without a closing "。" or line break would
        // otherwise lose its final sentence.
        take(t.size());
    }
    const auto& values = found.values();
    if (values.empty()) return "登録なし";
    std::string out = overview_joined(values, " ／ ", 0, 2);
    if (values.size() > 2) out += " ほか";
    return out;
}

// Groups the categories by the wording of their time limit, so a limit shared by several is
// written once with their names after it. A category with both a band-change and an operating
// limit appears in two groups.
OverviewRow timing_row(const Document& event) {
    OverviewRow row{"10分間ルール・時間制限", "登録なし", false};
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    const auto add = [&groups](std::string limit, const std::string& name) {
        auto it =
            std::find_if(groups.begin(), groups.end(), [&limit](const auto& g) { return g.first == limit; });
        // `limit` is moved only after the search, whose predicate refers to it. `insert` returns a
        // valid iterator to the new group even if the vector reallocates.
        if (it == groups.end()) it = groups.insert(groups.end(), {std::move(limit), {}});
        it->second.push_back(name);
    };
    const auto number_text = [](const Document* v) { return v == nullptr ? std::string() : shown_value(*v); };
    for (const Document& category : list_of(member(&event, "categories"))) {
        const Document* timing = member(&category, "timing");
        if (timing == nullptr || !timing->is_object()) continue;
        const std::string name = category_label(category);
        if (const Document* bc = member(timing, "band_change"); bc != nullptr && bc->is_object()) {
            // Every kind other than "stay", a missing one included, is worded as a limit on
            // changes per hour.
            if (text_of(member(bc, "kind")) == "stay")
                add("バンド変更後 " + number_text(member(bc, "min_minutes")) + "分間の滞在", name);
            else
                add("1時間あたりのバンド変更 " + number_text(member(bc, "max_changes")) + "回まで", name);
        }
        if (const Document* op = member(timing, "operating"); op != nullptr && op->is_object()) {
            add("運用時間上限 " + number_text(member(op, "max_minutes")) + "分 / 休止 " +
                    number_text(member(op, "min_off_minutes")) + "分",
                name);
        }
    }
    // With no limit the row keeps its initial "登録なし". `contest_sections` in rule_summary.cpp
    // compares against exactly this text, so the two must change together.
    if (groups.empty()) return row;
    std::vector<std::string> parts;
    // Two categories A and B with a ten-minute stay give "バンド変更後 10分間の滞在（対象: A / B）".
    for (const auto& [limit, names] : groups) parts.push_back(limit + "（対象: " + first_four(names) + "）");
    row.text = "あり：" + overview_joined(parts, " ／ ");
    row.important = true;
    return row;
}

std::string exchange_text(const Document& event, const std::string& instructions) {
    static constexpr std::pair<std::string_view, std::string_view> KINDS[] = {
        {"jarl_region_power", "RS(T) + 都府県支庁ナンバー + 空中線電力記号"},
        {"jarl_band_power", "RS(T) + 規約指定地域コード + 空中線電力記号（バンド別）"},
        {"numbered_region", "RS(T) + 規約指定地域コード"},
        {"literal_region", "RS(T) + 規約指定地域コード"},
        {"tagged_region", "RS(T) + 地域コード + 規約指定タグ"},
        {"postal_region", "RS(T) + 規約指定の郵便番号系地域コード"},
    };
    const std::string kind = text_of(member(member(&event, "exchange"), "kind"));
    for (const auto& [k, shown] : KINDS)
        if (kind == k) return std::string(shown);
    // Reached only when the kind is missing or not in the table; the instructions can then still
    // reveal a grid-locator exchange.
    if (instructions.find("GLのみ交換") != std::string::npos ||
        instructions.find("グリッドロケーター") != std::string::npos)
        return "GL（グリッドロケーター。登録済み提出案内による）";
    return "登録なし";
}

}  // namespace overview_impl

// Goes through the patterns in priority order and returns the first match that forms a real date.
// For "締切 2024/2/30、3月5日必着" with year 2024, the first pattern matches but February 30 is rejected;
// the last one then gives "2024-03-05".
std::string instructions_deadline(std::string_view instructions, long long year) {
    using namespace overview_impl;
    for (const Regex& pattern : deadline_patterns()) {
        const std::optional<RegexMatch> match = pattern.search(instructions);
        if (!match) continue;
        // Without a usable rule year a month-day match cannot be completed, so it is passed over;
        // dates carrying their own year are still accepted.
        if (match->group("y").empty() && year <= 0) continue;
        std::string found = deadline_of(*match, year);
        if (!found.empty()) return found;
    }
    return {};
}

std::vector<OverviewRow> overview_rows(const Document* rule) {
    using namespace overview_impl;
    if (rule == nullptr) return {};
    const Document* found = member(rule, "event");
    // A missing or malformed event becomes an empty object, so the helpers can take a plain
    // reference and each reports its own "nothing registered" text.
    const Document event = found != nullptr && found->is_object() ? *found : Document::object();
    const std::string instructions = text_of(member(member(&event, "submission"), "instructions"));
    long long year = 0;
    // A year stored as anything but an integer leaves 0, which turns off deadlines written without
    // a year.
    if (const Document* y = member(rule, "year"); y != nullptr && y->is_number_integer())
        year = y->get<long long>();

    std::vector<OverviewRow> rows;
    rows.reserve(OVERVIEW_LABELS.size());
    // `index` only selects the label; the position comes from the order of the calls. Both must
    // agree with `OVERVIEW_LABELS`.
    const auto add = [&rows](std::size_t index, std::string text, bool important = false) {
        rows.push_back({std::string(OVERVIEW_LABELS[index]), std::move(text), important});
    };
    std::string organizer(text::trim(text_of(member(rule, "organizer"))));
    add(0, organizer.empty() ? "主催の登録なし" : organizer);
    add(1, windows_text(event));
    std::string deadline = instructions_deadline(instructions, year);
    add(2, deadline.empty() ? std::string(NO_DEADLINE_TEXT) : deadline);
    add(3, bands_text(event));
    add(4, modes_text(event));
    add(5, multi_band_text(event));
    add(6, stations_text(event));
    // Index 7 is filled here, and index 9 by `timing_row` below. These two helpers write their
    // label themselves, so those literals must stay equal to the entries in `OVERVIEW_LABELS`.
    rows.push_back(power_row(event, instructions));
    add(8, portable_text(event, instructions));
    rows.push_back(timing_row(event));
    add(10, exchange_text(event, instructions));
    const std::string notes(text::trim(instructions));
    // The full instructions are repeated here, trimmed only at the ends, and marked important
    // whenever there are any.
    add(11, notes.empty() ? "特記事項の登録なし" : notes, !notes.empty());
    return rows;
}

}  // namespace kavlo::contest
