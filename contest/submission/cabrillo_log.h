#pragma once
// The Cabrillo log (versions 2.0 and 3.0) of a scored selection, laid out by a Cabrillo template.
//
// Every refusal is a std::invalid_argument with the complete Japanese message.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/submission_text.h"

namespace kavlo::contest {

// A Cabrillo log (version 2.0 or 3.0) laid out by the template `templ` (validated again here):
// "START-OF-LOG:", "CREATED-BY: Kavlo {VERSION}", the own callsign, CONTEST, the claimed score, the
// template's header lines and one fixed-width "QSO:" ("X-QSO:" for a check-log contact) line per row,
// times in UTC, lines ended by CR LF, encoded with the template's encoding.
Written cabrillo(const Selection& selection, const Draft& draft, const Score& score, const Fields& fields,
                 const Document* templ);

// Refuses a submission in which a required header of the template `templ` (and each tag of `also`) has
// no value (the field, else the header's default; blank lines do not count), naming every such tag in
// template order in one message.
void check_required_headers(const Fields& fields, const Document& templ,
                            std::initializer_list<std::string_view> also = {});

}  // namespace kavlo::contest
