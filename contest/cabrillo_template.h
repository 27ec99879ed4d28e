#pragma once
// The Cabrillo template document: a declarative JSON text that fixes one contest's Cabrillo layout
// (version, CONTEST name, encoding, frequency policy, header tags, fixed-width QSO columns, mode map).
// Here: its constants, its validation and its strict reading. Every failure is a std::invalid_argument
// whose text is the complete Japanese message to show. Validation never changes a document.

#include <array>
#include <string_view>

#include "contest/rule_document.h"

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

// The template itself when it is valid; else the first failing check's message.
const Document& validate(const Document& tmpl);

// Reads a template strictly (a repeated key refused, integers and reals kept apart) and validates it:
// "JSONキーが重複しています: {key}" or "テンプレートJSONが不正です: {reason}" before validation.
Document loads(std::string_view text);

}  // namespace kavlo::contest::cabrillo_template
