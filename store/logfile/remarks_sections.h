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
// append_primary, unless RMKS1 already holds the addition as a whole (at its start or after white
// space, and at its end or before white space): a carried-over block that a re-import meets again is
// not added twice, so round trips through the exchange formats settle.
std::string append_primary_once(std::string_view text, std::string_view addition);
// The same two, changing `text` in place: a text without a marker (most remarks) is not copied.
void append_primary_to(std::string& text, std::string_view addition);
void append_primary_once_to(std::string& text, std::string_view addition);

// ---- text from outside ----------------------------------------------------------------------------

// The prefixes of the blocks that the importers carry over into RMKS1 and that readers of the remarks
// look for (the HAMLOG export stops its name search at the first of the two EXTRA blocks).
inline constexpr std::string_view CARRIED_PREFIXES[] = {"ADIF_EXTRA:", "HAMLOG_EXTRA:", "ADIF_TIME_ON:"};

// A value from another program on its way into the remarks, made unable to act as structure: every
// section marker "<<RMKSn>>" becomes "＜＜RMKSn＞＞", and a carried-over prefix that does not open a
// block of its own form (an EXTRA prefix followed by a JSON object, ADIF_TIME_ON: by six digits and
// "UTC", standing between white space or the ends) gets the full-width colon "：". Well-formed blocks
// stay, so that a file this system wrote reads back unchanged. `replaced` lists each change as
// "{as written} → {neutral form}"; empty when the text is unchanged.
struct Neutralised {
    std::string text;
    std::vector<std::string> replaced;
};
Neutralised neutralise_outside(std::string_view text);

// The reverse for remarks text leaving the system (exports): the neutral forms above become the
// marker and prefix texts again, so another program gets back exactly what it wrote, and importing
// that file again gives the same remarks.
std::string outside_form(std::string_view text);

}  // namespace kavlo::store::logfile::remarks_sections
