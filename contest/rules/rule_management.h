#pragma once
// What the rule manager shows, without its widgets: the text filter over the loaded rules, the list of
// the previous year's rules that have no rule of the same identifier in the chosen year, the copy of a
// rule that can only be saved as a new file, and the manager's title and status texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contest/rules/rule_document.h"

namespace kavlo::contest::management {

// The filter text as it is searched for: surrounding blanks removed, Unicode case folding applied.
std::string needle(std::string_view filter);

// Whether the rule's name, sort_name, id and organizer (a missing key counts as empty), joined by
// single spaces and case-folded, contain the needle; an empty needle matches every rule.
bool matches(const Document& rule, std::string_view folded_needle);

// The positions of the rules of `previous` whose id is the id of none of `current`, in the order of
// `previous`. Only identifiers are compared.
std::vector<std::size_t> missing_ids(const std::vector<const Document*>& previous,
                                     const std::vector<const Document*>& current);

// The rule's dates that still lie in a year before its reference year, as a rule carried over to a
// new year keeps them until they are changed: each event window and each category's scoring window
// whose start is in an earlier year, one line each ("開催区間1: {start} / {end}", "部門 {id} の採点時間
// 枠1: {start} / {end}"), in the order of the document.
std::vector<std::string> old_year_dates(const Document& rule);

// The warning over those dates: "参照年は{year}年ですが、次の日時は{years}年のままです。{year}年の日程
// に直してください:" and the lines of old_year_dates, one per line ({years}: the distinct earlier years,
// joined by "・"); empty when there are none.
std::string old_year_warning(const Document& rule);

// The document of a copy: the identifier of authoring::copy_identifier, and "（複製）" appended to
// the name.
Document copy_of(const Document& rule);

// "{year}年のルール — {shown}件表示 / {total}件".
std::string list_title(std::int64_t year, std::size_t shown, std::size_t total);
// "{previous}年にはあるが、{year}年にはないルール — {count}件".
std::string gap_title(std::int64_t year, std::size_t count);

// The status line for the chosen year (n, m: the rules of the year and of the year before; k: the
// gap), or "有効なルールがありません。" without a year; then, when the last reload failed anywhere,
// a line break, "読込エラー:" and the failures one per line.
std::string status_text(const std::int64_t* year, std::size_t n, std::size_t m, std::size_t k,
                        const std::vector<std::string>& load_errors);

}  // namespace kavlo::contest::management
