/*
 * Finds the name behind an "OP:" mark in a remarks text. `name_from_remarks` locates the mark,
 * tries a quoted name first and a single unquoted word second, and accepts a name only if what
 * follows shows where it ends. Without a mark it returns empty text silently; with an ambiguous
 * one it also adds a notice to the caller's set.
 */
#include "logtools/hamlog_export_fields.h"

#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::logtools::hamlog_export_fields {
using namespace store::kit;
namespace qsl_marks = store::logfile::qsl_marks;

namespace {

constexpr std::string_view SEVERAL = "OP:が複数あるためName欄は空欄です。RMKSを確認してください。";
constexpr std::string_view UNCLEAR =
    "OP:の名前とメモの境界が不明なためName欄は空欄です。"
    "複数語の名前は OP:\"Taro Yamada\" のように二重引用符で囲んでください。";

bool is_line_break(char32_t cp) { return cp == U'\r' || cp == U'\n' || text::is_line_boundary(cp); }

// A character that ends an unquoted name.
bool ends_name(char32_t cp) {
    return text::is_space(cp) || is_line_break(cp) || cp == U';' || cp == U',' || cp == U'"';
}

// The whole word has to equal a method or its sent form. Only ASCII letters are compared without
// regard to case.
bool is_marker(std::string_view word) {
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lo = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (lo(a[i]) != lo(b[i])) return false;
        }
        return true;
    };
    for (std::string_view method : qsl_marks::METHODS) {
        if (same(word, method) || same(word, qsl_marks::sent_form(method))) return true;
    }
    return false;
}

}  // namespace

std::string name_from_remarks(std::string_view remarks, std::set<std::string>& warnings) {
    const std::string_view area = text::trim(qsl_marks::marker_area(remarks));
    // The lookbehind keeps the mark from matching inside a longer word: "SHOP:Ken" has none, "73
    // op:Ken" has one.
    static const Regex OP(R"((?<![\p{L}\p{N}_:])OP:)", Regex::CASELESS);
    const std::vector<RegexMatch> found = OP.find_all(area);
    if (found.empty()) return {};
    if (found.size() > 1) {
        // The set keeps equal notices once, however many contacts cause them.
        warnings.emplace(SEVERAL);
        return {};
    }
    const std::string_view after = text::trim(area.substr(found.front().end()));

    // A quoted name: at least one character, no quote or line break inside, then an end.
    if (after.starts_with('"')) {
        // `pos` counts bytes but advances by whole characters, starting behind the opening quote.
        std::size_t pos = 1;
        while (pos < after.size()) {
            std::size_t next = pos;
            const char32_t cp = text::next_code_point(after, next);
            if (cp == U'"' || is_line_break(cp)) break;
            pos = next;
        }
        // Refuses an empty name and a missing closing quote. A refused quoted name falls through
        // to the scan below, which stops at the quote at once, leaves `end` at 0 and so ends in
        // the warning.
        if (pos > 1 && pos < after.size() && after[pos] == '"') {
            std::size_t next = pos + 1;
            if (next == after.size()) return std::string(after.substr(1, pos - 1));
            const char32_t follower = text::next_code_point(after, next);
            // Text directly behind the closing quote, as in `"Taro"san`, leaves the name unclear.
            if (text::is_space(follower) || follower == U';' || follower == U',')
                return std::string(after.substr(1, pos - 1));
        }
    }

    std::size_t end = 0;
    while (end < after.size()) {
        std::size_t next = end;
        if (ends_name(text::next_code_point(after, next))) break;
        end = next;
    }
    if (end > 0) {
        const std::string_view rest = after.substr(end);
        if (text::trim(rest).empty() || rest.starts_with(';') || rest.starts_with(','))
            return std::string(after.substr(0, end));
        // Every remaining word must be a QSL marker. In "OP:Taro Yamada" the word Yamada is not
        // one and could be a surname or a note, so the name counts as unclear.
        bool markers_only = true;
        std::size_t pos = 0;
        while (markers_only && pos < rest.size()) {
            std::size_t next = pos;
            if (text::is_space(text::next_code_point(rest, next))) {
                pos = next;
                continue;
            }
            std::size_t word_end = pos;
            while (word_end < rest.size()) {
                std::size_t n = word_end;
                if (text::is_space(text::next_code_point(rest, n))) break;
                word_end = n;
            }
            markers_only = is_marker(rest.substr(pos, word_end - pos));
            pos = word_end;
        }
        if (markers_only) return std::string(after.substr(0, end));
    }
    warnings.emplace(UNCLEAR);
    return {};
}

}  // namespace kavlo::logtools::hamlog_export_fields
