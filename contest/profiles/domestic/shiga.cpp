// The Shiga contest ("shiga"): the year's special station 6 points, a station of the listed regions 5,
// any other 1; in the O categories the second multiplier is the number of bands with contacts of the
// listed regions, and the submission comments carry the score line.

#include <memory>
#include <set>
#include <unordered_set>

#include "contest/profiles/category_options.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace shiga {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::text_of;

constexpr std::string_view SPECIAL_STATION = "shiga.special_station";

// The region dictionary.
void validate(const Document& event) {
    const Document* codes = member(member(&event, "regional"), "local_codes");
    if (codes == nullptr || !codes->is_array() || codes->empty()) fail("滋賀の地域辞書が必要です。");
}

// The year's special station is the organiser's value; without it the entry still scores, and the
// notices say so.
std::vector<std::string> check_context(const Document& rule, const Document&, const Document&,
                                       const Document&, std::vector<std::string>* notices) {
    const std::int64_t year = profile_checks::rule_year(rule);
    if (!profile_checks::year_value_if_known(SPECIAL_STATION, year, notices) && notices != nullptr) {
        const std::string text =
            std::to_string(year) + "年の規約では「" + profile_checks::year_label(SPECIAL_STATION) +
            "」が未登録のため、特別局との交信の6点を数えていません（管内番号は5点、ほかは1点で"
            "採点）。大会規約の特別局を確認してください。";
        if (std::find(notices->begin(), notices->end(), text) == notices->end()) notices->push_back(text);
    }
    return {};
}

struct Run {
    std::unordered_set<std::string> local_codes;
    std::optional<std::string> special_station;
};

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document&) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot) {
        // Without the organiser's value no contact is the special station (the finish says so).
        slot = std::make_shared<Run>(Run{
            regional_set(event, "local_codes"),
            profile_checks::year_value_if_known(
                SPECIAL_STATION, category.rule != nullptr ? profile_checks::rule_year(*category.rule) : 0)});
    }
    const Run& run = *std::static_pointer_cast<const Run>(slot);
    if (run.special_station && base_call(row.call.value_or("")) == *run.special_station)
        row.computed_points = Decimal(6);
    else
        row.computed_points =
            Decimal(run.local_codes.count(std::string(text::trim(row.exchange.value_or("")))) ? 5 : 1);
}

// O categories: the second multiplier is the number of bands with contacts of listed regions.
void finish(const Document& event, EventCategory& category, const WorkingRows& rows, Score& result,
            const Document&, std::vector<std::string>&) {
    if (!text_of(member(&category.category, "id")).starts_with("O")) return;
    const category_options::ValidRows valid = category_options::valid_rows(rows, result);
    const std::unordered_set<std::string> local = regional_set(event, "local_codes");
    std::set<std::string> local_bands;
    for (std::size_t i : valid.rows) {
        if (local.count(std::string(text::trim(rows[i].exchange.value_or("")))))
            local_bands.insert(rows[i].band.value_or(""));
    }
    result.multi2 = Decimal(static_cast<std::int64_t>(local_bands.size()));
    if (result.total) result.total = result.points * result.multi1 * result.multi2;
}

// O categories: the score line.
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    if (text_of(member(&context, "submission_mode")) == "checklog") return info;
    const Document* chosen = detail::chosen_category(member(&rule, "event"), &context);
    if (!text_of(member(chosen, "id")).starts_with("O")) return info;
    const Score s = score(rule, entries, &context);
    if (!s.total) return info;
    return category_options::with_comments(
        info, {"得点計算: " + s.points.to_string() + "点 × " + std::to_string(s.multi1) +
               "地域マルチ × 滋賀交信バンド係数" + s.multi2.to_string() + " = " + s.total->to_string() +
               "（審査前、FD係数ではありません）"});
}

}  // namespace
}  // namespace shiga

const ProfileHooks hooks::shiga = {.name = "shiga",
                                   .validate = shiga::validate,
                                   .check_context = shiga::check_context,
                                   .prepare_row = shiga::prepare_row,
                                   .finish = shiga::finish,
                                   .submission_info = shiga::submission_info};

}  // namespace kavlo::contest::profiles
