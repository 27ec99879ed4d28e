#include "store/logfile/remarks_sections.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "store/kit/dates.h"
#include "store/kit/text.h"

namespace kavlo::store::logfile::remarks_sections {
using namespace kavlo::store::kit;

namespace {

constexpr std::string_view OPEN = "<<RMKS";
constexpr std::string_view CLOSE = ">>";

using dates::is_digit;

// The marker that begins exactly at pos, if any.
std::optional<Marker> marker_at(std::string_view text, std::size_t pos) {
    std::size_t i = pos + OPEN.size();
    // "<<RMKS1>>", "<<RMKS02>>" and "<<RMKS1x>>" are ordinary text: the number starts with 2 to 9.
    if (i >= text.size() || text[i] < '2' || text[i] > '9') return std::nullopt;
    const std::size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (text.substr(i, CLOSE.size()) != CLOSE) return std::nullopt;
    const std::size_t end = i + CLOSE.size();
    return Marker{pos, text.substr(pos, end - pos), text.substr(digits, i - digits)};
}

std::optional<Marker> first_marker(std::string_view text) {
    for (std::size_t pos = text.find(OPEN); pos != std::string_view::npos; pos = text.find(OPEN, pos + 1)) {
        if (auto m = marker_at(text, pos)) return m;
    }
    return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_in_space(std::string_view s) { return !s.empty() && text::trim_right(s).size() != s.size(); }

// The section number as a whole number in its plain form, or empty when it is none or below 2.
std::string section_number(std::string_view raw) {
    std::string_view s = text::trim(raw);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!dates::is_digits(s)) return {};
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    if (negative || (s.size() == 1 && s.front() < '2')) return {};
    return std::string(s);
}

// A section part: the marker, a blank and the body, without trailing white space.
std::string section_part(std::string_view number, std::string_view body) {
    std::string part;
    part.reserve(OPEN.size() + number.size() + CLOSE.size() + 1 + body.size());
    part.append(OPEN).append(number).append(CLOSE).append(" ").append(body);
    part.resize(text::trim_right(part).size());
    return part;
}

}  // namespace

std::vector<Marker> find_markers(std::string_view text) {
    std::vector<Marker> out;
    std::size_t pos = text.find(OPEN);
    while (pos != std::string_view::npos) {
        if (auto m = marker_at(text, pos)) {
            out.push_back(*m);
            pos = text.find(OPEN, pos + m->text.size());
        } else {
            pos = text.find(OPEN, pos + 1);
        }
    }
    return out;
}

bool has_marker(std::string_view text) { return first_marker(text).has_value(); }

std::string_view primary_view(std::string_view text) {
    const auto m = first_marker(text);
    return m ? text::trim_right(text.substr(0, m->offset)) : text;
}

std::string primary(std::string_view text) { return std::string(primary_view(text)); }

UiParts split_for_ui(std::string_view text) {
    const std::vector<Marker> markers = find_markers(text);
    if (markers.empty()) return UiParts{std::string(text), {}, {}};

    UiParts parts;
    parts.rmks1 = std::string(text::trim_right(text.substr(0, markers.front().offset)));
    bool have_rmks2 = false;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        const std::size_t begin = markers[i].offset + markers[i].text.size();
        const std::size_t end = i + 1 < markers.size() ? markers[i + 1].offset : text.size();
        std::string body(text::trim(text.substr(begin, end - begin)));
        if (!have_rmks2 && markers[i].number == "2") {
            parts.rmks2 = std::move(body);
            have_rmks2 = true;
        } else {
            parts.extras.push_back(Section{std::string(markers[i].number), std::move(body)});
        }
    }
    return parts;
}

std::string compose(std::string_view rmks1, std::string_view rmks2, const std::vector<Section>& extras) {
    std::vector<std::string> sections;
    if (!rmks2.empty() || !extras.empty()) sections.push_back(section_part("2", rmks2));
    for (const Section& extra : extras) {
        const std::string number = section_number(extra.number);
        if (!number.empty()) sections.push_back(section_part(number, extra.body));
    }

    // With no sections the result is rmks1 exactly as given: historical remarks stay byte for byte.
    std::string out(rmks1);
    for (const std::string& part : sections) {
        if (part.empty()) continue;
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string validate_component(std::string_view value, std::string_view label) {
    if (const auto m = first_marker(value)) {
        std::string message(label);
        message.append("に予約文字列 ").append(m->text).append(" は使用できません。");
        throw std::invalid_argument(message);
    }
    return std::string(value);
}

std::string replace_primary(std::string_view text, std::string_view new_primary) {
    const auto m = first_marker(text);
    if (!m) return std::string(new_primary);
    const std::string_view tail = text.substr(m->offset);
    if (new_primary.empty()) return std::string(tail);
    std::string joined(new_primary);
    joined += ' ';
    joined += tail;
    return std::string(text::trim(joined));
}

std::string append_primary(std::string_view text, std::string_view addition) {
    const auto m = first_marker(text);
    const std::string_view primary_part = m ? text::trim_right(text.substr(0, m->offset)) : text;
    const bool blank = !primary_part.empty() && !addition.empty() && !ends_in_space(primary_part);
    std::string rmks1;
    rmks1.reserve(primary_part.size() + 1 + addition.size());
    rmks1.append(primary_part);
    if (blank) rmks1 += ' ';
    rmks1 += addition;
    // Without a marker the whole text is RMKS1 (the historical single value): the result is RMKS1.
    return m ? replace_primary(text, rmks1) : rmks1;
}

namespace {

// RMKS1 holds the addition as a whole: at its start or after white space, and at its end or before
// white space.
bool holds_whole(std::string_view rmks1, std::string_view addition) {
    if (addition.empty()) return false;
    for (std::size_t pos = rmks1.find(addition); pos != std::string_view::npos;
         pos = rmks1.find(addition, pos + 1)) {
        const std::size_t end = pos + addition.size();
        if ((pos == 0 || is_blank(rmks1[pos - 1])) && (end == rmks1.size() || is_blank(rmks1[end])))
            return true;
    }
    return false;
}

}  // namespace

std::string append_primary_once(std::string_view text, std::string_view addition) {
    if (holds_whole(primary_view(text), addition)) return std::string(text);
    return append_primary(text, addition);
}

void append_primary_to(std::string& text, std::string_view addition) {
    // Without a marker the whole text is RMKS1.
    if (text.find(OPEN) != std::string::npos) {
        text = append_primary(text, addition);
        return;
    }
    if (!text.empty() && !addition.empty() && !ends_in_space(text)) text += ' ';
    text += addition;
}

void append_primary_once_to(std::string& text, std::string_view addition) {
    if (text.find(OPEN) != std::string::npos) {
        text = append_primary_once(text, addition);
        return;
    }
    if (!holds_whole(text, addition)) append_primary_to(text, addition);
}

// ---- text from outside ----------------------------------------------------------------------------

namespace {

constexpr std::string_view WIDE_OPEN = "＜＜RMKS", WIDE_CLOSE = "＞＞", WIDE_COLON = "：";

// The ends of the JSON objects that begin in a text. The bracket scan from a "{" counts "{" and "["
// against "}" and "]" outside strings (a backslash in a string skips the next byte) and ends where the
// count returns to zero; the object is what that scan covers, when it is JSON. The scans of all
// positions are worked out at once from the end of the text backwards: where the scan from each
// position, out of a string or in one, first meets a closing bracket of its own level. So a text
// holding many blocks that never close is read once, not once per block.
template <class Index>
class ObjectEnds {
  public:
    explicit ObjectEnds(std::string_view s) : s_(s) {}

    // The end of the object that begins at `from`, or npos when none does. `from` never goes back
    // between calls.
    std::size_t end(std::size_t from) {
        if (from >= s_.size() || s_[from] != '{') return std::string_view::npos;
        if (out_.empty()) build(from);
        const Index close = out_[from + 1 - base_];
        if (close == NONE) return std::string_view::npos;
        const std::size_t after = std::size_t{close} + 1;
        return nlohmann::json::accept(s_.begin() + from, s_.begin() + after) ? after : std::string_view::npos;
    }

  private:
    static constexpr Index NONE = std::numeric_limits<Index>::max();

    void build(std::size_t base) {
        base_ = base;
        const std::size_t n = s_.size();
        // out_[i] and in_[i]: the closing bracket that the scan meets from base + i out of a string
        // and in one; two more places stand for the end of the text.
        out_.assign(n - base + 2, NONE);
        in_.assign(n - base + 2, NONE);
        for (std::size_t q = n; q-- > base;) {
            const std::size_t i = q - base;
            const char c = s_[q];
            if (c == '\\') {
                in_[i] = in_[i + 2];
            } else if (c == '"') {
                in_[i] = out_[i + 1];
            } else {
                in_[i] = in_[i + 1];
            }
            if (c == '"') {
                out_[i] = in_[i + 1];
            } else if (c == '{' || c == '[') {
                const Index inner = out_[i + 1];
                out_[i] = inner == NONE ? NONE : out_[std::size_t{inner} + 1 - base];
            } else if (c == '}' || c == ']') {
                out_[i] = static_cast<Index>(q);
            } else {
                out_[i] = out_[i + 1];
            }
        }
    }

    std::string_view s_;
    std::size_t base_ = 0;
    std::vector<Index> out_, in_;
};

// The end of the block that `prefix` opens at `at`, or npos when what follows is not its form.
template <class Ends>
std::size_t block_end(std::string_view s, std::size_t at, std::string_view prefix, Ends& objects) {
    const std::size_t value = at + prefix.size();
    if (prefix == "ADIF_TIME_ON:") {
        const std::string_view rest = s.substr(value);
        if (rest.size() < 9 || !dates::is_digits(rest.substr(0, 6)) || rest.substr(6, 3) != "UTC")
            return std::string_view::npos;
        return value + 9;
    }
    return objects.end(value);
}

// The carried-over prefixes of the text made neutral where they open no block of their own form.
template <class Index>
void neutralise_prefixes(const std::string& s, Neutralised& out,
                         const std::function<void(std::string_view, std::string_view)>& note) {
    ObjectEnds<Index> objects(s);
    constexpr std::size_t KINDS = std::size(CARRIED_PREFIXES);
    // The next place of each prefix at or after `pos`, found again only once `pos` passes it.
    std::array<std::size_t, KINDS> next{};
    for (std::size_t k = 0; k < KINDS; ++k) next[k] = s.find(CARRIED_PREFIXES[k]);
    std::size_t pos = 0;
    for (;;) {
        std::size_t kind = 0;
        for (std::size_t k = 1; k < KINDS; ++k) {
            if (next[k] < next[kind]) kind = k;
        }
        const std::size_t at = next[kind];
        if (at == std::string::npos) break;
        const std::string_view prefix = CARRIED_PREFIXES[kind];
        out.text.append(s, pos, at - pos);
        const std::size_t end =
            at == 0 || is_blank(s[at - 1]) ? block_end(s, at, prefix, objects) : std::string::npos;
        if (end != std::string::npos && (end == s.size() || is_blank(s[end]))) {
            out.text.append(s, at, end - at);
            pos = end;
        } else {
            const std::string wide =
                std::string(prefix.substr(0, prefix.size() - 1)) + std::string(WIDE_COLON);
            out.text += wide;
            note(prefix, wide);
            pos = at + prefix.size();
        }
        for (std::size_t k = 0; k < KINDS; ++k) {
            if (next[k] < pos) next[k] = s.find(CARRIED_PREFIXES[k], pos);
        }
    }
    out.text.append(s, pos);
}

}  // namespace

Neutralised neutralise_outside(std::string_view text) {
    Neutralised out;
    std::unordered_set<std::string> noted;
    const std::function<void(std::string_view, std::string_view)> note = [&](std::string_view from,
                                                                             std::string_view to) {
        std::string change = std::string(from) + " → " + std::string(to);
        if (noted.insert(change).second) out.replaced.push_back(std::move(change));
    };

    std::string s;
    std::size_t from = 0;
    for (const Marker& m : find_markers(text)) {
        s.append(text.substr(from, m.offset - from));
        const std::string wide = std::string(WIDE_OPEN) + std::string(m.number) + std::string(WIDE_CLOSE);
        s += wide;
        note(m.text, wide);
        from = m.offset + m.text.size();
    }
    s.append(text.substr(from));

    if (s.size() < std::numeric_limits<std::uint32_t>::max()) {
        neutralise_prefixes<std::uint32_t>(s, out, note);
    } else {
        neutralise_prefixes<std::size_t>(s, out, note);
    }
    return out;
}

std::string outside_form(std::string_view text) {
    // Every neutral form holds a full-width character (EF BC ..).
    if (text.find("\xEF\xBC") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(WIDE_OPEN)) {
            std::size_t k = WIDE_OPEN.size();
            if (k < rest.size() && rest[k] >= '2' && rest[k] <= '9') {
                while (k < rest.size() && is_digit(rest[k])) ++k;
                if (rest.substr(k).starts_with(WIDE_CLOSE)) {
                    out.append("<<RMKS")
                        .append(rest.substr(WIDE_OPEN.size(), k - WIDE_OPEN.size()))
                        .append(">>");
                    i += k + WIDE_CLOSE.size();
                    continue;
                }
            }
        }
        bool restored = false;
        for (std::string_view p : CARRIED_PREFIXES) {
            const std::string_view name = p.substr(0, p.size() - 1);
            if (rest.starts_with(name) && rest.substr(name.size()).starts_with(WIDE_COLON)) {
                out.append(p);
                i += name.size() + WIDE_COLON.size();
                restored = true;
                break;
            }
        }
        if (!restored) out += text[i++];
    }
    return out;
}

}  // namespace kavlo::store::logfile::remarks_sections
