/*
 * Reads an operator name and a paper-card column out of free-text remarks. Both entry points cut
 * the remarks down with qsl_marks::marker_area and let might_hold drop plain text that cannot
 * match before the costlier parsing starts. The name is then scanned here one code point at a
 * time, while the card column is filled from what adif_paper_qsl::paper_fields returns. Doubtful
 * text gives an empty or partly blank result and a fixed message in the caller's set, which keeps
 * a repeated message only once.
 */
#include "interchange/hamlog_export_fields.h"

#include <initializer_list>

#include "interchange/adif_paper_qsl.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/qsl_marks.h"

namespace kavlo::interchange::hamlog_export_fields {
using namespace store::kit;
namespace qsl_marks = store::logfile::qsl_marks;

namespace {

constexpr std::string_view TWO_ROUTES =
    "紙カードの送受領経路が異なるためHAMLOGの経由先は空白です。詳細はRMKSに保持します。";
constexpr std::string_view SEVERAL = "OP:が複数あるためName欄は空欄です。RMKSを確認してください。";
constexpr std::string_view UNCLEAR =
    "OP:の名前とメモの境界が不明なためName欄は空欄です。"
    "複数語の名前は OP:\"Taro Yamada\" のように二重引用符で囲んでください。";

bool is_line_break(char32_t cp) { return cp == U'\r' || cp == U'\n' || text::is_line_boundary(cp); }

// A character that ends an unquoted name.
bool ends_name(char32_t cp) {
    return text::is_space(cp) || is_line_break(cp) || cp == U';' || cp == U',' || cp == U'"';
}

// Compares the whole word, not a prefix, with each method and its sent form, folding ASCII letters
// only. The length test comes first, so indexing b by a's positions stays in range.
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

// False only when the text surely holds none of the ASCII words: it is ASCII and contains none of them
// in any letter case. Most remarks are passed over this way without a regular expression.
bool might_hold(std::string_view area, std::initializer_list<std::string_view> words) {
    for (char c : area) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    for (std::size_t i = 0; i < area.size(); ++i) {
        for (std::string_view word : words) {
            if (i + word.size() > area.size()) continue;
            // The 0x20 bit lowers ASCII letters and leaves digits and the colon alone, so the
            // words must be passed in lower case. A few control characters also fold onto these
            // bytes, which merely sends the text on to the full parsing.
            std::size_t k = 0;
            while (k < word.size() && (area[i + k] | 0x20) == word[k]) ++k;
            if (k == word.size()) return true;
        }
    }
    return false;
}

}  // namespace

std::string name_from_remarks(std::string_view remarks, std::set<std::string>& warnings) {
    const std::string_view area = text::trim(qsl_marks::marker_area(remarks));
    if (!might_hold(area, {"op:"})) return {};
    // The look-behind refuses an OP: that continues a word or follows a colon: "COOP:Taro" has no
    // match, "/OP:Taro" has one.
    static const Regex OP(R"((?<![\p{L}\p{N}_:])OP:)", Regex::CASELESS);
    const std::vector<RegexMatch> found = OP.find_all(area);
    if (found.empty()) return {};
    if (found.size() > 1) {
        warnings.emplace(SEVERAL);
        return {};
    }
    const std::string_view after = text::trim(area.substr(found.front().end()));

    // A quoted name: at least one character, no quote or line break inside, then an end.
    if (after.starts_with('"')) {
        std::size_t pos = 1;
        while (pos < after.size()) {
            // The decoder advances its second argument, so it works on a copy; pos then still
            // points at the quote or line break when the loop stops.
            std::size_t next = pos;
            const char32_t cp = text::next_code_point(after, next);
            if (cp == U'"' || is_line_break(cp)) break;
            pos = next;
        }
        // An empty pair of quotes, a missing closing quote and a line break all fail here. Control
        // then falls through to the unquoted scan, which stops at once on the opening quote and so
        // ends in the UNCLEAR warning.
        if (pos > 1 && pos < after.size() && after[pos] == '"') {
            std::size_t next = pos + 1;
            if (next == after.size()) return std::string(after.substr(1, pos - 1));
            const char32_t follower = text::next_code_point(after, next);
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
        // rest begins at the very character that ended the name. "Taro;ex" gives Taro at once,
        // while "Taro Yamada" goes to the word loop below, where Yamada is no marker and the name
        // counts as unclear.
        const std::string_view rest = after.substr(end);
        if (text::trim(rest).empty() || rest.starts_with(';') || rest.starts_with(','))
            return std::string(after.substr(0, end));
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

std::string qsl_from_remarks(std::string_view remarks, std::set<std::string>& warnings) {
    // Every paper-card marker, "my1way" included, holds one of these words.
    const std::string_view area = qsl_marks::marker_area(remarks);
    if (!might_hold(area, {"buro", "card", "1way", "direct"})) return {};
    // The bits come from the full remarks, the text from the marker area only. Warnings added by
    // this call stay in the set even if the result is empty.
    const adif_paper_qsl::PaperFields paper =
        adif_paper_qsl::paper_fields(qsl_marks::token_bits(remarks), area, warnings);
    if (paper.sent.empty() && paper.sent_via.empty() && paper.received.empty() && paper.received_via.empty())
        return {};
    std::string out(3, ' ');
    const std::string_view sent_via = paper.sent_via, received_via = paper.received_via;
    if (!sent_via.empty() && !received_via.empty() && sent_via != received_via) {
        warnings.emplace(TWO_ROUTES);
    } else if (!sent_via.empty() || !received_via.empty()) {
        // One known route is enough, and here both are equal if both are set. With sent "Y" via
        // "B" and nothing received, the column becomes "B* ".
        out[0] = (sent_via.empty() ? received_via : sent_via).front();
    }
    if (paper.sent == "Y") out[1] = '*';
    if (paper.received == "Y") out[2] = '*';
    return out;
}

}  // namespace kavlo::interchange::hamlog_export_fields
