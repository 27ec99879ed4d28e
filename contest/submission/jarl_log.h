#pragma once
// The league's JARL electronic log (versions R1.0 and R2.1): the summary sheet with its oath and the
// log sheet of the scored selection, in CP932.
//
// Every refusal is a std::invalid_argument with the complete Japanese message.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_entries.h"
#include "contest/submission/submission_text.h"

namespace kavlo::contest {

inline constexpr std::string_view OATH =
    "私は、JARL制定のコンテスト規約および電波法令にしたがい運用した結果、ここに提出するサマリーシートおよびロ"
    "グ"
    "シートなどが事実と相違ないものであることを、私の名誉において誓います。";

inline constexpr std::string_view NO_TOTAL_MESSAGE =
    "得点が確定していないため、JARL電子ログを作成できません。採点結果を確認してください。";

// The CP932 bytes of a JARL electronic log (version "R1.0" or "R2.1") of the scored selection. `own`
// defaults to the first row's own callsign; with `tx_ids` every row names its transmitter.
std::string jarl(const Selection& selection, const Document& rule, const Draft& draft, const Score& score,
                 const Fields& fields, std::string_view version, const std::vector<std::string>& tx_ids = {},
                 const std::optional<std::string>& own = std::nullopt);

}  // namespace kavlo::contest
