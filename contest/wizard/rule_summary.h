#pragma once
// The read-only summary of a contest rule that the rule viewer draws: titled, coloured sections of
// labelled rows. Where the rule does not state a fact, the row says so and points to the official
// rules; the reviewed display texts of the event's `rule_view` always win over derived ones.
// `is_contest_rule` keeps the QSO party's rule out of every contest list.

#include <string>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest {

struct SummaryRow {
    std::string label;
    std::string value;  // may hold line feeds
    bool important = false;
};

struct SummarySection {
    std::string title;
    std::string colour;  // "#rrggbb"
    std::vector<SummaryRow> rows;
};

using Summary = std::vector<SummarySection>;

// What a row says when the rule does not register the fact.
inline constexpr std::string_view NOT_REGISTERED_TEXT = "規約表示データに未登録（公式規約を確認）";

// False exactly for the QSO party's rule (id "qso_party"); true also for a rule without an id.
bool is_contest_rule(const Document& rule);

// The five sections: 基本情報, 交信ルール, 得点・マルチ, 提出, その他.
Summary contest_sections(const Document& rule);

// The row texts of the contest summary one by one.
std::string contest_call_method(const Document& rule);
std::string contest_counterparts(const Document& rule);
std::string contest_repeat(const Document& rule);
std::string contest_restrictions(const Document& rule);
struct ScoringTexts {
    std::string points;
    std::string multipliers;
};
ScoringTexts contest_scoring(const Document& rule);

}  // namespace kavlo::contest
