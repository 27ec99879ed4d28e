#pragma once
// The read-only summaries of a QSO party of the party table and of an award of the award table, in
// the sections-of-rows form of the contest rule summary (contest/rule_summary.h), for the viewers.

#include <filesystem>
#include <string_view>

#include "contest/wizard/rule_summary.h"

namespace kavlo::awards::conditions {

using contest::Summary;

// The fixed texts of a QSO party; empty fields when the party has none.
struct PartyInfo {
    std::string_view bands;
    std::string_view exchange;
    std::string_view same_station;
};
// The texts of a party key; nullptr for a key without them.
const PartyInfo* party_info(std::string_view key);

// The Japanese label of an award unit type; empty for a type without one.
std::string_view award_type_label(std::string_view type);

// A "YYYYMMDDhhmm" stamp as "YYYY-MM-DD hh:mm JST"; any other text unchanged.
std::string party_stamp(std::string_view stamp);

// The three sections of a party: 基本情報, 参加・交信ルール, 補足. std::invalid_argument for a key
// that is not in the party table.
Summary party_sections(std::string_view key);

// The three sections of an award: 基本条件, 達成条件, 申請. std::invalid_argument for a name that is
// not in the award table.
Summary award_sections(const std::filesystem::path& root, std::string_view award);

}  // namespace kavlo::awards::conditions
