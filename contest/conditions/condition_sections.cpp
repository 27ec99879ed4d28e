/*
 * Builds a lookup table from section key to check. Each entry is a small adapter that takes two
 * documents, the event and the object holding the section, picks the section out of one of them
 * and passes it to the validator in its own namespace. Checks that compare a section with the rest
 * of the event pass the event on as well.
 */
#include "contest/conditions/condition_sections.h"

#include <nlohmann/json.hpp>

#include "contest/conditions/award_requests.h"
#include "contest/conditions/club.h"
#include "contest/conditions/locations.h"
#include "contest/conditions/newcomer.h"
#include "contest/conditions/operation_power.h"
#include "contest/conditions/participation.h"
#include "contest/conditions/qualification.h"
#include "contest/conditions/station.h"

namespace kavlo::contest {

// The transparent comparator allows lookup by string view without building a string. The map is
// returned by value, so a caller can extend its copy freely.
std::map<std::string, SectionValidator, std::less<>> condition_sections() {
    // Keeps these keys findable in the table while accepting whatever they hold.
    const auto nothing_more = [](const Document&, const Document&) {};
    return {
        {"entrant", [](const Document&, const Document& e) { station::validate_entrant(e["entrant"]); }},
        {"station_factor", nothing_more},
        {"qualification",
         [](const Document&, const Document& c) {
             // A subscript on a const document does not insert a missing key, so this check may
             // run only when the category has the section.
             qualification::validate_qualification(c["qualification"]);
         }},
        {"power_by_band", nothing_more},
        {"operators_in_comments", nothing_more},
        {"mo_operators_in_comments", nothing_more},
        {"participation",
         [](const Document&, const Document& c) { participation::validate(c["participation"]); }},
        {"newcomer_claim",
         [](const Document& event, const Document&) { newcomer::validate(event["newcomer_claim"], event); }},
        {"operating_locations",
         [](const Document& event, const Document&) { locations::validate(event["operating_locations"]); }},
        {"power_by_operation",
         [](const Document& event, const Document&) {
             operation_power::validate(event["power_by_operation"]);
         }},
        {"club_entry", [](const Document& event,
                          const Document& submission) { club::validate(submission["club_entry"], event); }},
        {"awards", [](const Document& event,
                      const Document&) { award_requests::validate_awards(event["awards"], event); }},
    };
}

}  // namespace kavlo::contest
