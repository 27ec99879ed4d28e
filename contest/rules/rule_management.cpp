/*
 * Backs the rule manager's lists, copies and messages with plain functions over loaded rule
 * documents, holding no state of its own. The caller folds the typed filter once with needle and
 * then hands the result to matches for each rule. The warning about old dates is built in layers:
 * each_window walks the event and its categories, old_year_dates turns the windows that start too
 * early into lines, and old_year_warning puts a heading over those lines. The title and status
 * functions only format the counts they are given.
 */
#include "contest/rules/rule_management.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_set>

#include "contest/rules/authoring.h"
#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::management {

namespace text = store::kit::text;

// A filter made only of blanks becomes empty here, and so matches every rule.
std::string needle(std::string_view filter) { return text::casefold(text::trim(filter)); }

bool matches(const Document& rule, std::string_view folded_needle) {
    if (folded_needle.empty()) return true;
    std::string haystack;
    for (const std::string_view key : {"name", "sort_name", "id", "organizer"}) {
        // The blank keeps the end of one field and the start of the next from running together
        // into a word that neither contains.
        if (!haystack.empty()) haystack += ' ';
        haystack += detail::text_of(detail::member(&rule, key));
    }
    // Only the haystack is folded here. The needle must already have gone through needle(), or a
    // capital letter in it would find nothing.
    return text::casefold(haystack).find(folded_needle) != std::string::npos;
}

std::vector<std::size_t> missing_ids(const std::vector<const Document*>& previous,
                                     const std::vector<const Document*>& current) {
    std::unordered_set<std::string> present;
    for (const Document* rule : current) present.insert(detail::text_of(detail::member(rule, "id")));
    // Positions rather than pointers are collected, so they are valid only for the same `previous`
    // list in the same order.
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < previous.size(); ++i) {
        if (!present.contains(detail::text_of(detail::member(previous[i], "id")))) missing.push_back(i);
    }
    return missing;
}

namespace {

// The year of a window stamp ("2026-03-28 00:00"): its leading run of digits; none without one.
std::optional<std::int64_t> stamp_year(const Document* stamp) {
    const std::string text = detail::text_of(stamp);
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Exactly four leading digits are required: "2026-03-28 00:00" gives 2026, while "996-01-01"
    // or an empty text gives none. With four digits at hand, stoll can neither fail nor overflow.
    if (digits != 4) return std::nullopt;
    return std::stoll(text.substr(0, 4));
}

// Calls `found` (label, window, its start year) for every window of the event and of its categories.
template <typename Found>
void each_window(const Document& rule, Found found) {
    const Document* event = detail::member(&rule, "event");
    const auto walk = [&](const Document* windows, const std::string& label) {
        if (windows == nullptr || !windows->is_array()) return;
        std::size_t n = 0;
        for (const Document& w : *windows) {
            // Counted before the year is tested, so a window without a readable start still uses
            // up its number: if the first is skipped, the second is still labelled 開催区間2, matching
            // its place in the document.
            ++n;
            if (const auto year = stamp_year(detail::member(&w, "start")))
                found(label + std::to_string(n), w, *year);
        }
    };
    walk(detail::member(event, "windows"), "開催区間");
    if (const Document* categories = detail::member(event, "categories");
        categories != nullptr && categories->is_array()) {
        for (const Document& c : *categories)
            walk(detail::member(&c, "scoring_windows"),
                 "部門 " + detail::text_of(detail::member(&c, "id")) + " の採点時間枠");
    }
}

std::optional<std::int64_t> reference_year(const Document& rule) {
    const Document* year = detail::member(&rule, "year");
    // A year stored as a string or a real gives none, and then no window is reported as old.
    if (year == nullptr || !year->is_number_integer()) return std::nullopt;
    return year->get<std::int64_t>();
}

}  // namespace

std::vector<std::string> old_year_dates(const Document& rule) {
    std::vector<std::string> lines;
    const std::optional<std::int64_t> year = reference_year(rule);
    if (!year) return lines;
    each_window(rule, [&](const std::string& label, const Document& w, std::int64_t start_year) {
        // Only the start decides. With reference year 2026, a window from 2025-12-31 to 2026-01-01
        // is listed, and one starting in 2026 is not.
        if (start_year < *year)
            lines.push_back(label + ": " + detail::text_of(detail::member(&w, "start")) + " / " +
                            detail::text_of(detail::member(&w, "end")));
    });
    return lines;
}

std::string old_year_warning(const Document& rule) {
    const std::vector<std::string> lines = old_year_dates(rule);
    if (lines.empty()) return {};
    // Holds a value here: old_year_dates returns lines only when the rule has a reference year.
    const std::int64_t year = *reference_year(rule);
    // The set removes repeats and sorts, so starts in 2025, 2024 and 2025 are shown as
    // "2024・2025".
    std::set<std::int64_t> years;
    each_window(rule, [&](const std::string&, const Document&, std::int64_t start_year) {
        if (start_year < year) years.insert(start_year);
    });
    std::string joined;
    for (const std::int64_t y : years) joined += (joined.empty() ? "" : "・") + std::to_string(y);
    const std::string y = std::to_string(year);
    std::string text =
        "参照年は" + y + "年ですが、次の日時は" + joined + "年のままです。" + y + "年の日程に直してください:";
    for (const std::string& line : lines) text += "\n" + line;
    return text;
}

Document copy_of(const Document& rule) {
    // Everything but the identifier and the name is carried over, including the year and all
    // windows, so old_year_warning says the same of the copy as of its source.
    Document copy = rule;
    copy["id"] = authoring::copy_identifier(detail::text_of(detail::member(&rule, "id")));
    copy["name"] = detail::text_of(detail::member(&rule, "name")) + "（複製）";
    return copy;
}

std::string list_title(std::int64_t year, std::size_t shown, std::size_t total) {
    return std::to_string(year) + "年のルール — " + std::to_string(shown) + "件表示 / " +
           std::to_string(total) + "件";
}

std::string gap_title(std::int64_t year, std::size_t count) {
    return std::to_string(year - 1) + "年にはあるが、" + std::to_string(year) + "年にはないルール — " +
           std::to_string(count) + "件";
}

std::string status_text(const std::int64_t* year, std::size_t n, std::size_t m, std::size_t k,
                        const std::vector<std::string>& load_errors) {
    std::string status;
    if (year == nullptr) {
        status = "有効なルールがありません。";
    } else {
        const std::string y = std::to_string(*year);
        status = y + "年: " + std::to_string(n) + "件。" + std::to_string(*year - 1) +
                 "年: " + std::to_string(m) + "件。前年にあり" + y +
                 "年に同じ識別子がないもの: " + std::to_string(k) +
                 "件。 左側の文字フィルターは読み込み済みデータだけを検索します。";
    }
    // Added with or without a year, so a reload that left no valid rule still shows why.
    if (!load_errors.empty()) {
        status += "\n読込エラー:";
        for (const std::string& error : load_errors) status += "\n" + error;
    }
    return status;
}

}  // namespace kavlo::contest::management
