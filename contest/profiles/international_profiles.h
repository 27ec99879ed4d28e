#pragma once
// What the international contest profiles share: which profiles leave as Cabrillo files to a foreign
// organiser, the validators of the CQ entity, zones and the 160 m exchange with its US states and
// Canadian provinces, the DXCC identifier, continent, exchanged age and call-area reads, the first 24
// operating hours, the Cabrillo category headers a category implies, and the last checks and
// adjustments of a submission copy just before the Cabrillo writer. Everything works on copies; stored
// contacts are only read. The profiles themselves are in international/.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contest/profiles/profiles.h"
#include "contest/rules/rule_document.h"
#include "contest/scoring/working_entries.h"
#include "contest/scoring/working_rows.h"

namespace kavlo::contest {
struct EventCategory;
struct WorkingRow;
struct Score;
}  // namespace kavlo::contest

namespace kavlo::contest::international_profiles {

// The 48 contiguous states and DC.
inline constexpr std::array<std::string_view, 49> US_STATES = {
    "AL", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "ID", "IL", "IN", "IA", "KS", "KY", "LA", "ME",
    "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK",
    "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC"};
// The Canadian multiplier codes.
inline constexpr std::array<std::string_view, 14> VE_PROVINCES = {"NF", "LB", "NB", "NS", "PEI", "QC", "ON",
                                                                  "MB", "SK", "AB", "BC", "NT",  "YT", "NU"};
// Accepted other forms of a Canadian exchange -> the province they count as.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> VE_ALIAS = {{
    {"VO1", "NF"},
    {"VO2", "LB"},
    {"VY2", "PEI"},
    {"PE", "PEI"},
    {"VE2", "QC"},
    {"VE3", "ON"},
    {"VE4", "MB"},
    {"VE5", "SK"},
    {"VE6", "AB"},
    {"VE7", "BC"},
    {"VE8", "NT"},
    {"NWT", "NT"},
    {"VY1", "YT"},
    {"VY0", "NU"},
}};

// The profile key of a rule (empty without one).
std::string profile_key(const Document& rule);
// Whether the rule's profile is international (its record says so).
bool profile(const Document& rule);

// A CQ country identifier: groups of A-Z and 0-9 joined by "/", trimmed and upper-cased; else a value
// error asking for it.
std::string entity(std::string_view value);

// The entrant's own CQ country, declared in the entry conditions: read as `entity` reads it, with a
// refusal that sends the entrant to the declaration instead of the contacts' column.
inline constexpr std::string_view OWN_ENTITY_MESSAGE =
    "参加部門・運用条件の「自局のCQカントリー」を確認してください（JA、DL、本土米K、カナダVEなど）。";
std::string own_entity(std::string_view declared);
// Whether the text is a continent code (AF, AN, AS, EU, NA, OC, SA).
bool is_continent(std::string_view code);

// The multiplier token of a CQ exchange sent by a station of `entity_code`: "K_" + state, "VE_" +
// province, or the entity itself (a zone 1-40 counts the entity, never the zone); else a value error.
std::string exchange_160(std::string_view raw, std::string_view entity_code);

// A grid of a row ("_my_grid"/"_his_grid" as a grid profile's row hook left it, else as entered,
// upper-cased).
std::string row_grid(const EventCategory& category, const WorkingRow& row, bool own);
// The refusal of a category id without the parts its Cabrillo headers need, naming it.
std::string header_refusal(std::string_view category_id);

// A CQ zone 1-40 of one or two digits, without a leading zero; else a value error.
std::string zone(std::string_view value);
// An RTTY exchange "zone [state]" of a station of `entity_code`: the zone and, for K and VE, the state
// or province multiplier; else a value error.
std::pair<std::string, std::optional<std::string>> rtty_number(std::string_view exchanged,
                                                               std::string_view entity_code);

// The parts of a category id split at "_" ("SO_LOW" gives SO, LOW; an empty part stays).
std::vector<std::string> category_id_parts(std::string_view id);

// A DXCC identifier: parts of A-Z and 0-9 joined by "-" or "/", trimmed and upper-cased.
std::string code(std::string_view value);
// A continent code, upper-cased.
std::string continent(std::string_view value);
// An exchanged age (1-150, 0 too when `zero` allows it; one to three digits, a decimal fraction
// allowed), as the trimmed text.
std::string age_number(std::string_view value, bool zero = false);
// The end of the first 24 operating hours of the context's declared `operating_blocks` (breaks under
// 60 minutes count), as minutes since 1970; nullopt when the blocks hold less or none are declared.
std::optional<std::int64_t> first24(const Document& context);
// The rows in timing scope in order of contest time and position.
std::vector<std::size_t> timed_rows(const WorkingRows& rows);

// The call-area digit of a callsign.
std::string call_area(std::string_view callsign);

// Cabrillo tag -> value, in the order the tags are decided.
using Headers = profiles::Headers;
// The headers a category implies, as the registry gives them (profiles::headers).
Headers expected_headers(const Document& rule, const Document* category, const Document& context);

// The contest identifier an international rule submits under.
std::string contest_identifier(std::string_view rule_id);

// The grids of a contact's draft as 4- or 6-character locators for a Cabrillo file ("ZZ00", no grid,
// kept when `keep_zz00`); a value error for a grid that is none.
void export_grids(DraftValues& values, bool keep_zz00);
// Transmitter 0 for a contact without one when the category numbers no transmitters.
void export_transmitter_zero(const profiles::CabrilloExport& submission, DraftValues& values);

// The adjusted copies of the selection and draft an international Cabrillo submission is written
// from, after the checks of the template, the header fields and every contact (the profile's export
// hooks adjust and check what is its own); the first failure is a value error.
std::pair<Selection, Draft> export_values(const Selection& selection, const Document& rule,
                                          const Draft& draft, const Document& fields, const Document* templ,
                                          const Document& context);

}  // namespace kavlo::contest::international_profiles
