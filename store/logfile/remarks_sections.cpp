#include "store/logfile/remarks_sections.h"

#include <stdexcept>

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
    std::string rmks1 = primary(text);
    if (!rmks1.empty() && !addition.empty() && !ends_in_space(rmks1)) rmks1 += ' ';
    rmks1 += addition;
    return replace_primary(text, rmks1);
}

}  // namespace kavlo::store::logfile::remarks_sections
