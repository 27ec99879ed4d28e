// The Kanagawa contest by postal codes ("kanagawa_postal"): seven-digit codes of the prefecture's
// list; two outside stations do not count, and a code the list lacks needs the entrant's confirmation.
// The submission comments name the check bands kept but not scored.

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "contest/profiles/category_options.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/exchange.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace kanagawa_postal {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::str;
using detail::text_of;

// The postal codes: a non-empty list of seven digits.
void validate(const Document& event) {
    const Document* codes = member(member(&event, "regional"), "postal_codes");
    if (codes == nullptr || !codes->is_array() || codes->empty() ||
        !std::all_of(codes->begin(), codes->end(),
                     [](const Document& c) { return detail::digits_only(str(c), 7, 7); }))
        fail("郵便番号辞書が不正です。");
}

struct Run {
    std::unordered_set<std::string> postal_codes;
    bool confirmed = false;
};

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document& context) {
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot)
        slot = std::make_shared<Run>(
            Run{regional_set(event, "postal_codes"), !declaration(context, "postal_confirmation").empty()});
    const Run& run = *std::static_pointer_cast<const Run>(slot);
    const std::string received(text::trim(row.exchange.value_or("")));
    const auto seven = [](const std::string& s) { return text::to_u32(s).size() == 7; };
    if (row.sent_region && *row.sent_region == "OUT" && !seven(received))
        row.excluded_reason = "県外同士の交信は対象外";
    const std::string* postal_sent = text_annotation(row, "_postal_sent");
    const bool unlisted =
        (seven(received) && !run.postal_codes.count(received)) ||
        (postal_sent != nullptr && seven(*postal_sent) && !run.postal_codes.count(*postal_sent));
    if (unlisted && !run.confirmed)
        fail(
            "参照表未収録の郵便番号です。神奈川県内の地名と確認根拠を申告してください。未収録だけで無効に"
            "はしません。");
}

// The check bands kept but not scored (the category options name them already under three selected
// bands).
Document submission_info(const Document& rule, const Document& context, const Document& info,
                         const Entries& entries) {
    if (text_of(member(&context, "submission_mode")) == "checklog") return info;
    static const Document NONE = Document::object();
    const Document* chosen = detail::chosen_category(member(&rule, "event"), &context);
    if (detail::flag_true(member(&category_options::category_regional(chosen != nullptr ? *chosen : NONE),
                                 "selected_bands")))
        return info;
    std::vector<std::string> items;
    if (std::optional<std::string> line = category_options::check_bands_line(rule, entries, context))
        items.push_back(*line);
    return category_options::with_comments(info, items);
}

}  // namespace
}  // namespace kanagawa_postal

const ProfileHooks hooks::kanagawa_postal = {.name = "kanagawa_postal",
                                             .validate = kanagawa_postal::validate,
                                             .prepare_row = kanagawa_postal::prepare_row,
                                             .submission_info = kanagawa_postal::submission_info};

}  // namespace kavlo::contest::profiles
