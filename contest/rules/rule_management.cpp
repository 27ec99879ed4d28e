#include "contest/rules/rule_management.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "contest/rules/authoring.h"
#include "contest/rules/document_access.h"
#include "store/kit/text.h"

namespace kavlo::contest::management {

namespace text = store::kit::text;

std::string needle(std::string_view filter) { return text::casefold(text::trim(filter)); }

bool matches(const Document& rule, std::string_view folded_needle) {
    if (folded_needle.empty()) return true;
    std::string haystack;
    for (const std::string_view key : {"name", "sort_name", "id", "organizer"}) {
        if (!haystack.empty()) haystack += ' ';
        haystack += detail::text_of(detail::member(&rule, key));
    }
    return text::casefold(haystack).find(folded_needle) != std::string::npos;
}

std::vector<std::size_t> missing_ids(const std::vector<const Document*>& previous,
                                     const std::vector<const Document*>& current) {
    std::unordered_set<std::string> present;
    for (const Document* rule : current) present.insert(detail::text_of(detail::member(rule, "id")));
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < previous.size(); ++i) {
        if (!present.contains(detail::text_of(detail::member(previous[i], "id")))) missing.push_back(i);
    }
    return missing;
}

Document copy_of(const Document& rule) {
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
    if (!load_errors.empty()) {
        status += "\n読込エラー:";
        for (const std::string& error : load_errors) status += "\n" + error;
    }
    return status;
}

}  // namespace kavlo::contest::management
