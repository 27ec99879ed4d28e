#include "store/logfile/qsl_marks.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "store/kit/errors.h"
#include "store/kit/regex.h"
#include "store/kit/text.h"
#include "store/logfile/remarks_sections.h"

namespace kavlo::store::logfile::qsl_marks {
using namespace kavlo::store::kit;

namespace {

// Every received and sent form, longest first so that "BURO.R" is found before "BURO".
std::string token_pattern() {
    std::vector<std::string_view> forms;
    for (std::string_view m : METHODS) {
        forms.push_back(m);
        forms.push_back(sent_form(m));
    }
    std::stable_sort(forms.begin(), forms.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    // A marker stands as a whole word: no letter or digit of any script, "_", ".", "/" or "-" on
    // either side, so "BURO済", "JA-BURO" and "BURO.R." are not markers.
    std::string pattern = R"((?<![\p{L}\p{N}_./\-])(?:)";
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) pattern += '|';
        for (char c : forms[i]) {
            if (c == '.') pattern += '\\';
            pattern += c;
        }
    }
    pattern += R"()(?![\p{L}\p{N}_./\-]))";
    return pattern;
}

const Regex& token_regex() {
    static const Regex regex(token_pattern(), Regex::CASELESS);
    return regex;
}

std::string_view checked_method(std::string_view method) {
    if (std::find(METHODS.begin(), METHODS.end(), method) == METHODS.end()) {
        throw StorageError("受領方法を選択してください。");
    }
    return method;
}

bool any_received(const std::set<std::string>& found) {
    return std::any_of(METHODS.begin(), METHODS.end(),
                       [&](std::string_view m) { return found.count(text::casefold(m)) > 0; });
}

// Where the fields carried over by the ADIF and HAMLOG imports begin; no marker is read behind them.
constexpr std::string_view ADIF_CARRY = "ADIF_EXTRA:";
constexpr std::string_view HAMLOG_CARRY = "HAMLOG_EXTRA:";

// The marker area with `addition` appended (one blank between), then one blank and the carried-over
// fields unchanged.
std::string in_front_of(std::string_view area, std::string_view addition, std::string_view carried) {
    std::string out(text::trim_right(area));
    if (!out.empty() && !addition.empty()) out += ' ';
    out += addition;
    if (!out.empty()) out += ' ';
    out += carried;
    return out;
}

std::set<std::string> tokens_of_primary(std::string_view rmks1) {
    std::set<std::string> out;
    for (const RegexMatch& m : token_regex().find_all(rmks1)) out.insert(text::casefold(m[0]));
    return out;
}

// A character that keeps a marker from standing as a word, among the ASCII ones: a letter, a digit,
// "_", ".", "/" or "-" (the classes around the expression's alternatives).
bool joins_marker(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '/' || c == '-';
}

// `text` begins with `form`, ASCII letters in any case.
bool starts_with_form(std::string_view text, std::string_view form) {
    if (text.size() < form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char a = text[i], b = form[i];
        if (a != b && ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z')) return false;
    }
    return true;
}

// The method whose sent form begins with this character in either case (their first characters all
// differ), or -1.
int method_starting(char c) {
    switch (c | 0x20) {
        case 'b':
            return 0;  // BURO
        case 'c':
            return 1;  // CARD
        case '1':
            return 2;  // 1way
        case 'd':
            return 3;  // Direct
        case 'l':
            return 4;  // LoTW
        case 'e':
            return 5;  // eQSL
        case 'h':
            return 6;  // hQSL
        case 'q':
            return 7;  // QRZ
        case 'o':
            return 8;  // Other
        default:
            return -1;
    }
}

// The expression's matches in ASCII text, found by hand: at most one method can start at a place, and
// its received form is the longer one, tried first as the expression does.
TokenBits ascii_token_bits(std::string_view area) {
    TokenBits out = 0;
    for (std::size_t i = 0; i < area.size(); ++i) {
        if (i > 0 && joins_marker(area[i - 1])) continue;
        const int m = method_starting(area[i]);
        if (m < 0) continue;
        const auto method = static_cast<std::size_t>(m);
        const std::string_view rest = area.substr(i), received = METHODS[method];
        const std::size_t sent = received.size() - 2;
        if (!starts_with_form(rest, received.substr(0, sent))) continue;
        if (starts_with_form(rest.substr(sent), ".R") &&
            (sent + 2 == rest.size() || !joins_marker(rest[sent + 2]))) {
            out |= received_bit(method);
        } else if (sent == rest.size() || !joins_marker(rest[sent])) {
            out |= sent_bit(method);
        }
    }
    return out;
}

// Whether a marker can begin in the text: every one begins with an ASCII character that
// method_starting knows, none of which has a case partner outside ASCII, so text without any of them
// (Japanese remarks, fullwidth letters) holds no marker.
bool may_start_marker(std::string_view area) {
    return std::any_of(area.begin(), area.end(), [](char c) { return method_starting(c) >= 0; });
}

// The markers of a marker area as bits.
TokenBits area_token_bits(std::string_view area) {
    if (text::is_ascii(area)) return ascii_token_bits(area);
    if (!may_start_marker(area)) return 0;
    // The methods' folded forms, made once: this runs for every remarks text outside ASCII.
    static const auto FOLDED = [] {
        std::array<std::pair<std::string, std::string>, METHODS.size()> forms;
        for (std::size_t m = 0; m < METHODS.size(); ++m)
            forms[m] = {text::casefold(METHODS[m]), text::casefold(sent_form(METHODS[m]))};
        return forms;
    }();
    const std::set<std::string> found = tokens_of_primary(area);
    TokenBits out = 0;
    for (std::size_t m = 0; m < METHODS.size(); ++m) {
        if (found.count(FOLDED[m].first)) out |= received_bit(m);
        if (found.count(FOLDED[m].second)) out |= sent_bit(m);
    }
    return out;
}

}  // namespace

TokenBits token_bits(std::string_view remarks) { return area_token_bits(marker_area(remarks)); }

std::string_view sent_form(std::string_view method) {
    return method.size() >= 2 && method.substr(method.size() - 2) == ".R"
               ? method.substr(0, method.size() - 2)
               : method;
}

std::string_view marker_area(std::string_view remarks) {
    const std::string_view rmks1 = remarks_sections::primary_view(remarks);
    return rmks1.substr(0, std::min(rmks1.find(ADIF_CARRY), rmks1.find(HAMLOG_CARRY)));
}

std::set<std::string> tokens(std::string_view remarks) { return tokens_of_primary(marker_area(remarks)); }

std::vector<std::string_view> occurrences(std::string_view remarks) {
    std::vector<std::string_view> out;
    for (const RegexMatch& m : token_regex().find_all(marker_area(remarks))) out.push_back(m[0]);
    return out;
}

std::vector<std::string> marker_texts(std::string_view remarks) {
    std::set<std::pair<std::string, std::string>> found;  // (case-folded, as written)
    for (std::string_view m : occurrences(remarks)) found.emplace(text::casefold(m), std::string(m));
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [folded, written] : found) out.push_back(written);
    return out;
}

std::string blank_markers(std::string_view text) { return token_regex().replace(text, " "); }

std::string append_marks(std::string_view remarks, std::string_view addition) {
    const std::string_view area = marker_area(remarks);
    const std::string_view carried = remarks_sections::primary_view(remarks).substr(area.size());
    if (carried.empty()) return remarks_sections::append_primary(remarks, addition);
    return remarks_sections::replace_primary(remarks, in_front_of(area, addition, carried));
}

bool may_hold_received(std::string_view remarks) {
    // The caseless match reads the ".R" of a received form only as ".R" or ".r".
    for (std::size_t at = remarks.find('.'); at != std::string_view::npos; at = remarks.find('.', at + 1)) {
        if (at + 1 < remarks.size() && (remarks[at + 1] == 'R' || remarks[at + 1] == 'r')) return true;
    }
    return false;
}

bool has_received(std::string_view remarks) {
    return may_hold_received(remarks) && any_received(tokens(remarks));
}

std::string buro_judgement(std::string_view remarks) {
    const std::set<std::string> found = tokens(remarks);
    if (found.count("buro.r")) return "発送/受領済";
    if (found.count("buro")) return "発送済";
    return {};
}

ReceiptState receipt_state(std::string_view remarks, std::string_view method) {
    checked_method(method);
    const std::set<std::string> found = tokens(remarks);
    ReceiptState state;
    state.received = found.count(text::casefold(method)) > 0;
    state.sent = found.count(text::casefold(sent_form(method))) > 0;
    state.buro = buro_judgement(remarks);
    return state;
}

Change change(std::string_view remarks, std::string_view method) {
    checked_method(method);
    const auto m =
        static_cast<std::size_t>(std::find(METHODS.begin(), METHODS.end(), method) - METHODS.begin());
    // Only the marker area is rewritten; the carried-over fields follow it unchanged.
    const std::string_view rmks1 = marker_area(remarks);
    const std::string_view carried = remarks_sections::primary_view(remarks).substr(rmks1.size());
    const TokenBits found = area_token_bits(rmks1);
    constexpr TokenBits BURO_BITS = received_bit(0) | sent_bit(0);  // METHODS[0] is BURO.R

    Change result;
    TokenBits any_received_bit = 0;
    for (std::size_t k = 0; k < METHODS.size(); ++k) any_received_bit |= received_bit(k);
    result.first = (found & any_received_bit) == 0;
    result.buro = method == "BURO.R" && (found & BURO_BITS) == 0;

    const bool present = (found & (received_bit(m) | sent_bit(m))) != 0;
    std::string updated(rmks1);
    if (present) {
        const std::string received = text::casefold(method);
        const std::string sent = text::casefold(sent_form(method));
        // The first occurrence of either form becomes the received form; later ones go.
        bool written = false;
        updated = token_regex().replace(rmks1, [&](const RegexMatch& m) -> std::string {
            const std::string folded = text::casefold(m[0]);
            if (folded != received && folded != sent) return std::string(m[0]);
            if (written) return {};
            written = true;
            return std::string(method);
        });
        static const Regex RUNS(R"([ \t]{2,})");
        static const Regex BEFORE_PUNCT(R"( +(?=[,;]))");
        updated = BEFORE_PUNCT.replace(RUNS.replace(updated, " "), "");
        if (text::trim(rmks1).size() == rmks1.size()) updated = std::string(text::trim(updated));
    }
    if (!carried.empty()) {
        updated = in_front_of(updated, present ? std::string_view() : method, carried);
    } else if (!present) {
        if (!updated.empty() && text::trim_right(updated).size() == updated.size()) updated += ' ';
        updated += method;
    }
    result.remarks = remarks_sections::replace_primary(remarks, updated);
    return result;
}

}  // namespace kavlo::store::logfile::qsl_marks
