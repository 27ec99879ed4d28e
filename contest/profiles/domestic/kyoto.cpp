// The Kyoto contest ("kyoto"): a region code with the operator's initials or a registration number
// (profile_checks' Kyoto reads), and the newcomer factor, rounded up on the final result only.

#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"

namespace kavlo::contest::profiles {
namespace kyoto {
namespace {

using detail::member;
using store::kit::Decimal;

bool has_list(const Document& event, std::string_view key) {
    const Document* list = member(member(&event, "regional"), key);
    return list != nullptr && list->is_array() && !list->empty();
}

// The region code lists.
void validate(const Document& event) {
    if (!has_list(event, "local_a") || !has_list(event, "local_b"))
        detail::fail("京都の地域符号一覧 local_a と local_b が必要です。");
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    const Entries& entries = entries_of(category);
    profile_checks::rs_or_rst(entries, row);
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot) slot = std::make_shared<profile_checks::KyotoCodes>(*category.event);
    profile_checks::prepare_kyoto(*std::static_pointer_cast<const profile_checks::KyotoCodes>(slot),
                                  category.category, row, entries);
}

// The whole number at or above a value.
Decimal rounded_up(const Decimal& d) {
    const Decimal whole = d.truncated();
    return (d <=> whole) > 0 ? whole + Decimal(1) : whole;
}

void finish(const Document&, EventCategory& category, const WorkingRows&, Score& result,
            const Document& context, std::vector<std::string>& problems) {
    Decimal factor;
    try {
        factor = profile_checks::kyoto_factor(
            category.category, context, profile_checks::rule_year(*category.rule), &category.timing_summary);
    } catch (const std::invalid_argument& e) {
        problems.emplace_back(e.what());
        return;
    }
    result.multi2 = factor;
    // Only the final result is rounded.
    if (result.total) result.total = rounded_up(result.points * result.multi1 * factor);
    category.timing_summary.push_back("京都ニューカマー係数 " + factor.to_string() + "：最終結果だけ切上げ");
}

}  // namespace
}  // namespace kyoto

const ProfileHooks hooks::kyoto = {
    .name = "kyoto", .validate = kyoto::validate, .prepare_row = kyoto::prepare_row, .finish = kyoto::finish};

}  // namespace kavlo::contest::profiles
