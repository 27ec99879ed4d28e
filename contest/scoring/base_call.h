#pragma once
// The strict base callsign: by it contest, award and party code decide whether two callsigns are the
// same station (JE7QWX/1, KH6/JE7QWX and JD1/JE7QWX are all JE7QWX).

#include <string>
#include <string_view>

namespace kavlo::contest {

inline constexpr std::string_view BASE_CALL_MESSAGE = "同一局判定の基本コールを一意に確認できません。";

// The one part of the callsign (trimmed, upper-cased, split at "/") that is letters and digits ending
// in a digit and one to four letters. No such part or more than one: std::invalid_argument
// BASE_CALL_MESSAGE; each caller decides what that means for it.
std::string base_call(std::string_view call);

}  // namespace kavlo::contest
