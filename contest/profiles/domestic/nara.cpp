// The Nara contest ("nara"): the exchange carries the year the call was first licensed; the
// multipliers are the calls' last letters times the licence years (the multiplier sets `tail` and
// `year`); a multi-operator entry lists every contact's operator.

#include <algorithm>
#include <string_view>

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/dates.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace nara {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::flag_true;
using detail::member;
using detail::text_of;
using detail::trimmed_upper;
using store::kit::Decimal;

// The multiplier sets `tail` and `year` (without them its total would be 0 for any log).
void validate_rule(const Document& rule) {
    const Document* sets = member(member(&rule, "scoring"), "multipliers");
    const auto has_set = [&](std::string_view id) {
        return sets != nullptr && sets->is_array() &&
               std::any_of(sets->begin(), sets->end(),
                           [&](const Document& s) { return text_of(member(&s, "id")) == id; });
    };
    if (!has_set("tail") || !has_set("year"))
        fail("奈良の採点にはマルチ集合 tail と year の両方が必要です。");
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document& context) {
    const Entries& entries = entries_of(category);
    profile_checks::rs_or_rst(entries, row);
    // The latest licence year is the contest's own year.
    const std::int64_t until = profile_checks::rule_year(*category.rule);
    const std::string year = declaration(context, "call_license_year");
    const auto licensed = detail::digits_only(year, 4, 4) ? store::kit::dates::to_int(year) : std::nullopt;
    if (!licensed || *licensed < 1952 || *licensed > until)
        fail("当該コールの最初の局免許年を1952～" + std::to_string(until) + "の西暦で確認してください。");
    const std::string sent(text::trim(row_text_or_empty(entries, row, "sent")));
    if (sent.substr(0, 2) != year.substr(2))
        fail("送信した開局年と当該コールの初免許年が一致しません。事後に送信番号を書き換えないでください。");
    const std::string base = base_call(row.call.value_or(""));
    row.prefix = base.substr(base.size() - 1);
}

std::int64_t set_count(const Score& result, std::string_view id) {
    if (!result.multiplier_counts) return 0;
    for (const auto& [set, count] : *result.multiplier_counts) {
        if (set == id) return count;
    }
    return 0;
}

void finish(const Document&, EventCategory&, const WorkingRows&, Score& result, const Document&,
            std::vector<std::string>&) {
    result.multi1 = set_count(result, "tail");
    result.multi2 = Decimal(set_count(result, "year"));
    // The scoring section's final bonus is not added again.
    if (result.total) result.total = result.points * result.multi1 * result.multi2;
}

// The operator kind against the submitter's multi-operator setting and list; the info comes back
// unchanged, or a value failure.
Document submission_info(const Document&, const Document& context, const Document& info,
                         const Entries& entries) {
    if (text_of(member(&context, "submission_mode")) == "checklog") return info;
    // The operator kind is SO or MO and agrees with the submitter's multi-operator setting.
    const std::string kind = trimmed_upper(declaration(context, "operator_kind"));
    if (kind != "SO" && kind != "MO") fail("奈良の実運用者区分をSO又はMOと記入してください。");
    if ((kind == "MO") != flag_true(member(&info, "multiop")))
        fail("奈良の実運用者区分と提出者設定が一致しません。");
    if (kind == "SO") return info;
    // Every operator a whole item of the list, neither preceded nor followed by a letter, a digit or
    // "/" (JF9XQA is not in "JF9XQA/1").
    const std::string list = text::to_upper(text_of(member(&info, "multioplist")));
    if (text::is_blank(list)) fail("MOは運用者のコール（無い人は氏名）と資格が必要です。");
    const auto joins = [](char32_t cp) { return cp == U'/' || text::is_alnum(cp); };
    const auto listed = [&](const std::string& name) {
        for (std::size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1)) {
            std::size_t before = at, after = at + name.size();
            const bool open = at == 0 || !joins(text::prev_code_point(list, before));
            const bool closed = after == list.size() || !joins(text::next_code_point(list, after));
            if (open && closed) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = text::to_upper(text::trim(entry_as_text(entries, i, Key::operator_name)));
        if (name.empty() || !listed(name)) fail("各行の担当者がMO一覧に含まれていません。");
    }
    return info;
}

}  // namespace
}  // namespace nara

const ProfileHooks hooks::nara = {.name = "nara",
                                  .validate_rule = nara::validate_rule,
                                  .prepare_row = nara::prepare_row,
                                  .finish = nara::finish,
                                  .submission_info = nara::submission_info};

}  // namespace kavlo::contest::profiles
