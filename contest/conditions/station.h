#pragma once
// What a contest rule says about the entering station and how the entrant declares it: the station
// types that may enter (some only with a check log), the guest-operator policy and the Field Day
// station class whose factor becomes the second multiplier. The class is always the entrant's
// declaration, never read from the callsign.

#include <optional>
#include <string_view>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::station {

// The sentence the entrant confirms for Field Day class A (the entry dialog's class A check box).
inline constexpr std::string_view A_CONFIRM =
    "移動目的・既設設備/電源の条件・移動表記を確認し、途中で局種を切り替えていない";

// The event's `entrant` object; a value error with the first failing check's message.
void validate_entrant(const Document& entrant);

// The Field Day factor of the context's `fd_class`: 2 for a confirmed class A, 1 for B and HOME; a
// value error for an undeclared class or an unconfirmed class A.
int factor(const Document* context);

// A callsign whose upper-case form ends in "/" and one digit, "/JD1" or "/P".
bool portable_call(std::string_view call);

// The station declarations of a JARL or PDF submission: the Field Day factor when the event's
// `station_factor` is "jarl_fd" and the file is not a whole check log, else nothing; a value error
// with the first failing check's message.
std::optional<int> check_submission(const Document& rule, const Document* context, const Document& fields,
                                    std::string_view own);

}  // namespace kavlo::contest::station
