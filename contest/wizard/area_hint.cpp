/*
 * Turns a contact's JCC/JCG text into a prefecture hint in two stages. The text is first parsed
 * into an optional kind word and a number, then the rows of the master are scanned for that
 * number. Matching rows must agree on the first two characters of their code, and the first one
 * that disagrees ends the scan without a hint.
 */
#include "contest/wizard/area_hint.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "store/kit/text.h"

namespace kavlo::contest {

namespace area_hint_detail {

// The text of a row's member, or empty.
std::string_view row_text(const nlohmann::ordered_json& row, const char* name) {
    // The view points into the row's own string, so the names gathered in area_hint stay valid
    // only while the master is left unchanged.
    const auto it = row.find(name);
    if (it == row.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace area_hint_detail

std::optional<AreaHint> area_hint(const nlohmann::ordered_json& master, std::string_view text) {
    using namespace area_hint_detail;
    const std::string matched(store::kit::text::trim(text));
    const std::string upper = store::kit::text::to_upper(matched);
    std::string_view rest = upper;
    std::string kind;
    if (rest.starts_with("JCC") || rest.starts_with("JCG")) {
        kind = std::string(rest.substr(0, 3));
        rest.remove_prefix(3);
        // The word must be followed by white space.
        const std::string_view after = store::kit::text::trim_left(rest);
        // Equal lengths mean no white space was removed: "JCC100101" and a lone "JCC" both stop
        // here.
        if (after.size() == rest.size()) return std::nullopt;
        rest = after;
    }
    // One or more digits and at most one letter.
    std::size_t digits = 0;
    while (digits < rest.size() && ascii_digit(rest[digits])) ++digits;
    if (digits == 0) return std::nullopt;
    // "1001" and "1001A" pass, "1001AB" and "10-1" do not.
    if (rest.size() > digits + 1 || (rest.size() == digits + 1 && !ascii_letter(rest[digits])))
        return std::nullopt;
    const std::string_view number = rest;

    const auto rows = master.find("rows");
    if (rows == master.end() || !rows->is_array()) return std::nullopt;
    std::string area;
    std::vector<std::string_view> names;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        if (!kind.empty() && row_text(row, "kind") != kind) continue;
        const std::string_view code = row_text(row, "code");
        // The number may match either field, but the prefecture is taken from code alone.
        if (code != number && row_text(row, "source_code") != number) continue;
        const std::string_view prefix = code.substr(0, 2);
        // A matching row whose code is too short to name a prefecture ends the whole search
        // instead of being skipped.
        if (prefix.size() < 2) return std::nullopt;
        if (area.empty())
            area = std::string(prefix);
        else if (area != prefix)
            return std::nullopt;  // rows in more than one prefecture
        const std::string_view name = row_text(row, "name");
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    if (area.empty()) return std::nullopt;
    AreaHint hint{area, matched, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) hint.names += "／";
        hint.names += names[i];
    }
    return hint;
}

}  // namespace kavlo::contest
