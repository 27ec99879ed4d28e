#pragma once
// The ADIF mode and submode names the logbook knows (ADIF 3.1.7), and the mapping of a MODE text to
// the ADIF MODE/SUBMODE pair. Names outside the table stay acceptable input everywhere.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace kavlo::store::logfile::adif_modes {

inline constexpr std::string_view ADIF_VERSION = "3.1.7";

struct ModePair {
    std::string_view mode;
    std::string_view submode;  // empty for a top mode
    bool operator==(const ModePair&) const = default;
};

struct ModeEntry {
    std::string_view name;  // upper case
    ModePair pair;
};

// Sixteen top modes (each its own MODE, no SUBMODE), then twenty-six submodes under their parents.
inline constexpr std::array<ModeEntry, 42> MODES = {{
    {"AM", {"AM", ""}},
    {"CW", {"CW", ""}},
    {"FM", {"FM", ""}},
    {"SSB", {"SSB", ""}},
    {"RTTY", {"RTTY", ""}},
    {"SSTV", {"SSTV", ""}},
    {"FT8", {"FT8", ""}},
    {"JT65", {"JT65", ""}},
    {"JT9", {"JT9", ""}},
    {"PSK", {"PSK", ""}},
    {"MFSK", {"MFSK", ""}},
    {"DIGITALVOICE", {"DIGITALVOICE", ""}},
    {"MSK144", {"MSK144", ""}},
    {"OLIVIA", {"OLIVIA", ""}},
    {"WSPR", {"WSPR", ""}},
    {"DYNAMIC", {"DYNAMIC", ""}},
    {"FT2", {"MFSK", "FT2"}},
    {"FT4", {"MFSK", "FT4"}},
    {"JS8", {"MFSK", "JS8"}},
    {"Q65", {"MFSK", "Q65"}},
    {"FST4", {"MFSK", "FST4"}},
    {"FST4W", {"MFSK", "FST4W"}},
    {"FREEDV", {"DIGITALVOICE", "FREEDV"}},
    {"C4FM", {"DIGITALVOICE", "C4FM"}},
    {"DSTAR", {"DIGITALVOICE", "DSTAR"}},
    {"DMR", {"DIGITALVOICE", "DMR"}},
    {"M17", {"DIGITALVOICE", "M17"}},
    {"USB", {"SSB", "USB"}},
    {"LSB", {"SSB", "LSB"}},
    {"PSK31", {"PSK", "PSK31"}},
    {"PSK63", {"PSK", "PSK63"}},
    {"PSK125", {"PSK", "PSK125"}},
    {"JT65A", {"JT65", "JT65A"}},
    {"JT65B", {"JT65", "JT65B"}},
    {"JT65B2", {"JT65", "JT65B2"}},
    {"JT65C", {"JT65", "JT65C"}},
    {"JT65C2", {"JT65", "JT65C2"}},
    {"FREEDATA", {"DYNAMIC", "FREEDATA"}},
    {"VARA HF", {"DYNAMIC", "VARA HF"}},
    {"VARA SATELLITE", {"DYNAMIC", "VARA SATELLITE"}},
    {"VARA FM 1200", {"DYNAMIC", "VARA FM 1200"}},
    {"VARA FM 9600", {"DYNAMIC", "VARA FM 9600"}},
}};

// The pair of an upper-case name of the table, exactly as written.
std::optional<ModePair> lookup(std::string_view upper_name);

// The table's names, longest first; names of equal length in table order.
const std::vector<std::string_view>& names_longest_first();

// The ADIF pair for a MODE text ("FT8 DX" -> FT8; "VARA FM 1200 X" -> DYNAMIC / VARA FM 1200), or
// nullopt when the text names no known mode or names two different FT/FreeDV modes.
std::optional<ModePair> mapping(std::string_view mode_text);

// std::invalid_argument "MODEとSUBMODEの組み合わせが一致しません: {mode} / {submode}" when both
// names are in the table and contradict each other; otherwise nothing.
void check_pair(std::string_view mode, std::string_view submode);

}  // namespace kavlo::store::logfile::adif_modes
