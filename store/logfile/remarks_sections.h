#pragma once
// Sections of the one RMKS column. The text before the first marker is RMKS1; "<<RMKS2>>" and later
// markers ("<<RMKS" + a number whose first digit is 2 to 9 + ">>") open further sections. A text
// without a marker is the historical single remarks value and is never changed by these functions.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavlo::store::logfile::remarks_sections {

inline constexpr std::string_view RMKS2_MARKER = "<<RMKS2>>";

// A section other than RMKS1 as the edit dialog carries it. The number is kept as text so that any
// section read from a log, however long its number, is written back exactly.
struct Section {
    std::string number;
    std::string body;
    bool operator==(const Section&) const = default;
};

struct UiParts {
    std::string rmks1;
    std::string rmks2;
    std::vector<Section> extras;
    bool operator==(const UiParts&) const = default;
};

// A marker found in a text: its byte offset, its whole text and its number.
struct Marker {
    std::size_t offset;
    std::string_view text;
    std::string_view number;
};

// Every marker of the text, in order.
std::vector<Marker> find_markers(std::string_view text);
bool has_marker(std::string_view text);

// RMKS1: the text before the first marker without trailing white space; the whole text when there
// is no marker.
std::string primary(std::string_view text);
std::string_view primary_view(std::string_view text);

UiParts split_for_ui(std::string_view text);
std::string compose(std::string_view rmks1, std::string_view rmks2 = {},
                    const std::vector<Section>& extras = {});

// Returns the value unchanged; std::invalid_argument ("{label}に予約文字列 {marker} は使用できません。")
// when it holds a marker.
std::string validate_component(std::string_view value, std::string_view label = "RMKS");

std::string replace_primary(std::string_view text, std::string_view new_primary);
std::string append_primary(std::string_view text, std::string_view addition);

}  // namespace kavlo::store::logfile::remarks_sections
