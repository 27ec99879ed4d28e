#pragma once
// The Cabrillo template document: a declarative JSON text that fixes one contest's Cabrillo layout
// (version, CONTEST name, encoding, frequency policy, header tags, fixed-width QSO columns, mode map).
// Here: its constants, its validation, its strict reading and canonical text, and the new template.
// Every failure is a std::invalid_argument whose text is the complete Japanese message to show.
// Validation never changes a document. The store of template files is contest/template_store.h.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::cabrillo_template {

// The column sources, in the order the editor lists them.
inline constexpr std::array<std::string_view, 14> SOURCES = {
    "frequency", "mode",         "date",     "time",    "own",      "rst_sent", "sent",
    "call",      "rst_received", "received", "my_grid", "his_grid", "tx",       "literal"};
// Header tags of both versions, of version "3.0" only and of version "2.0" only.
inline constexpr std::array<std::string_view, 13> COMMON = {"NAME",
                                                            "ADDRESS",
                                                            "ADDRESS-CITY",
                                                            "ADDRESS-STATE-PROVINCE",
                                                            "ADDRESS-POSTALCODE",
                                                            "ADDRESS-COUNTRY",
                                                            "EMAIL",
                                                            "CLUB",
                                                            "OPERATORS",
                                                            "SOAPBOX",
                                                            "CATEGORY-OVERLAY",
                                                            "CERTIFICATE",
                                                            "GRID-LOCATOR"};
inline constexpr std::array<std::string_view, 9> V3 = {
    "CATEGORY-OPERATOR", "CATEGORY-BAND", "CATEGORY-POWER",       "CATEGORY-MODE", "CATEGORY-ASSISTED",
    "CATEGORY-STATION",  "CATEGORY-TIME", "CATEGORY-TRANSMITTER", "LOCATION"};
inline constexpr std::array<std::string_view, 2> V2 = {"CATEGORY", "ARRL-SECTION"};

// The standard values of the tags that have them: offered by the editor, enforced by the writer.
namespace standard {
inline constexpr std::string_view OPERATOR[] = {"SINGLE-OP", "MULTI-OP", "CHECKLOG", "ROVER", "HILLTOPPER"};
inline constexpr std::string_view POWER[] = {"HIGH", "LOW", "QRP"};
inline constexpr std::string_view MODE[] = {"CW", "SSB", "RTTY", "FM", "DIGI", "DG", "MIXED"};
inline constexpr std::string_view ASSISTED[] = {"ASSISTED", "NON-ASSISTED"};
inline constexpr std::string_view TRANSMITTER[] = {"ONE", "TWO", "LIMITED", "UNLIMITED", "SWL"};
inline constexpr std::string_view CERTIFICATE[] = {"YES", "NO"};
}  // namespace standard
struct StandardValues {
    std::string_view tag;
    std::span<const std::string_view> values;
};
inline constexpr std::array<StandardValues, 6> ENUMS = {{
    {"CATEGORY-OPERATOR", standard::OPERATOR},
    {"CATEGORY-POWER", standard::POWER},
    {"CATEGORY-MODE", standard::MODE},
    {"CATEGORY-ASSISTED", standard::ASSISTED},
    {"CATEGORY-TRANSMITTER", standard::TRANSMITTER},
    {"CERTIFICATE", standard::CERTIFICATE},
}};
// The standard values of a tag; empty for a tag without them.
std::span<const std::string_view> standard_values(std::string_view tag);

// The default mode map: log mode -> Cabrillo mode.
struct ModeMapping {
    std::string_view mode;
    std::string_view cabrillo;
};
inline constexpr std::array<ModeMapping, 11> MODE_MAP = {{{"CW", "CW"},
                                                          {"SSB", "PH"},
                                                          {"USB", "PH"},
                                                          {"LSB", "PH"},
                                                          {"AM", "PH"},
                                                          {"FM", "FM"},
                                                          {"RTTY", "RY"},
                                                          {"FT8", "DG"},
                                                          {"FT4", "DG"},
                                                          {"FT2", "DG"},
                                                          {"FREEDV", "DG"}}};

// Log band -> the frequency field of a Cabrillo QSO line. No entry for 10, 18 or 24 MHz.
struct BandMapping {
    std::string_view band;
    std::string_view cabrillo;
};
inline constexpr std::array<BandMapping, 18> BAND_MAP = {{{"1.8", "1800"},
                                                          {"1.9", "1800"},
                                                          {"3.5", "3500"},
                                                          {"3.8", "3500"},
                                                          {"7", "7000"},
                                                          {"14", "14000"},
                                                          {"21", "21000"},
                                                          {"28", "28000"},
                                                          {"29", "28000"},
                                                          {"50", "50"},
                                                          {"144", "144"},
                                                          {"430", "432"},
                                                          {"433", "432"},
                                                          {"1200", "1.2G"},
                                                          {"2400", "2.3G"},
                                                          {"5600", "5.7G"},
                                                          {"10000", "10G"},
                                                          {"24000", "24G"}}};
// The Cabrillo frequency field of a log band; nullopt for a band the map lacks.
std::optional<std::string_view> cabrillo_band(std::string_view band);

// The template itself when it is valid; else the first failing check's message.
const Document& validate(const Document& tmpl);

// Reads a template strictly (a repeated key refused, integers and reals kept apart) and validates it:
// "JSONキーが重複しています: {key}" or "テンプレートJSONが不正です: {reason}" before validation.
Document loads(std::string_view text);

// The canonical text of a valid template (validated first): the form rule documents are written in.
std::string dumps(const Document& tmpl);

// The template every new one starts from (a fresh copy on each call): version 3.0, the nine version-3
// tags and the thirteen common ones, the ten usual QSO columns, the default mode map.
Document default_template();

}  // namespace kavlo::contest::cabrillo_template
