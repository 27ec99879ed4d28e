#pragma once
// The regional e-mail body set of the rule "hiroshima_was": the JARL texts of one category, or of two
// single-band categories whose bands do not overlap, joined into one further plan that is saved like
// any other and pasted whole into one e-mail body.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contest/submission/contest_export.h"

namespace kavlo::contest::bundle {

inline constexpr std::string_view JARL_ONLY_MESSAGE = "提出セットの結合は広島WASのJARLテキスト用です。";
inline constexpr std::string_view COUNT_MESSAGE = "広島WASは1部門又は単帯2部門です。";
inline constexpr std::string_view MISMATCH_MESSAGE =
    "提出セットの部門・自局・年度が一致しません。選択した全部門を追加してください。";
inline constexpr std::string_view OVERLAP_MESSAGE = "結合できるのは重ならない単帯2部門です。";
inline constexpr std::string_view PASTE_WARNING =
    "この全体を1通のメール本文へ貼付してください。添付・分割不可。";

// One category's prepared JARL text in the set.
struct SetItem {
    ContestPlan plan;
    std::string category;               // the category's id
    std::optional<std::string> group;   // its regional `entry_group` ("single": single band)
    std::vector<std::string> bands;     // its bands
    std::vector<std::string> expected;  // every category the entrant declared to enter
    std::string own;                    // the strict base callsign
    Document year;                      // the rule's year
};

// The set item of a plan prepared for the context's category. A rule other than "hiroshima_was" or a
// plan that is no JARL text: JARL_ONLY_MESSAGE; an own callsign without one base callsign: the strict
// base-callsign failure.
SetItem item(const Document& rule, const Document* context, std::string_view own, ContestPlan plan);

// The joined plan of one or two items: the texts in the set's order joined by one empty line, CP932,
// "{base call}_WAS_set.txt". Value errors with the messages above; a log or guarded file that changed
// since an item was prepared: the store's external-change failure.
ContestPlan combine(const std::vector<SetItem>& items);

}  // namespace kavlo::contest::bundle
