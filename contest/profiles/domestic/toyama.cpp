// The Toyama contest ("toyama"): inside and outside codes with the contact power.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contest/profiles/domestic/inside_outside.h"
#include "contest/profiles/profile_checks.h"
#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/base_call.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/scoring.h"
#include "contest/scoring/working_row.h"
#include "store/kit/decimal.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace toyama {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::trimmed_upper;
using inside_outside::both_lists;
using inside_outside::category_id;
using inside_outside::CodeLists;
using inside_outside::contact_power;
using inside_outside::own_region;
using inside_outside::power_at_most;
using inside_outside::row_problem;
using profile_checks::clean_text;
using profile_checks::domestic;
using store::kit::Decimal;

void toyama_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    const CodeLists& lists = both_lists(category, "富山");
    const std::string own = own_region(category);
    const std::string id = category_id(category);
    // Membership in lists.a decides inside or outside for the scoring below. An id starting with
    // "I-" needs the own region in lists.a, one starting with "O-" needs it in lists.b, and other
    // ids accept a region from either list.
    const bool own_inside = lists.a.count(own) > 0;
    if ((!own_inside && !lists.b.count(own)) || (id.starts_with("I-") && !own_inside) ||
        (id.starts_with("O-") && !lists.b.count(own)))
        fail("富山の実運用地と部門が一致しません。");
    // The exchange is checked but not rewritten. The multiplier place comes from row.area, a
    // separate field, which is why free text in the exchange does not have to match a code.
    for (const char* name : {"rst_sent", "rst_received", "sent"})
        clean_text(row_text_or_empty(entries, row, name), "実交換レポート・所在地・苗字");
    clean_text(row.exchange.value_or(""), "実交換レポート・所在地・苗字");
    const std::string area = trimmed_upper(row.area.value_or(""));
    if (!lists.a.count(area) && !lists.b.count(area))
        fail("富山のマルチ用所在地を別欄で確認してください。原交換の自由文字列を変更しません。");
    // The return leaves computed_points untouched for a station outside the country, and this
    // reason takes the place of the outside-to-outside test below.
    if (!domestic(row.country.value_or(""))) {
        row.excluded_reason = "国内局のみ";
        return;
    }
    // One inside station is enough for a contact to count. Two outside stations get the reason,
    // yet the row still carries 1 computed point.
    if (!own_inside && !lists.a.count(area)) row.excluded_reason = "県外同士";
    row.computed_points = Decimal(1);
}

void toyama_finish(EventCategory& category, const WorkingRows& rows, std::vector<std::string>& problems) {
    // HANDY is the one category with a condition on the log as a whole; other categories leave at
    // once.
    if (category_id(category) != "HANDY") return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].timing_scope) continue;
        const WorkingRow& row = rows[i];
        // Both conditions must hold: FM at 5 W passes, while FM at 10 W or CW at 5 W adds a
        // problem. Each failing row adds its own, placed by its index in rows.
        if (trimmed_upper(rows[i].mode.value_or("")) != "FM" ||
            !power_at_most(contact_power(category, row), 5))
            problems.push_back(row_problem(i, "ハンディーはチェック指定を含む全交信FM・5W以下です。"));
    }
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    toyama_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows& rows, Score&, const Document&,
            std::vector<std::string>& problems) {
    toyama_finish(category, rows, problems);
}

}  // namespace
}  // namespace toyama

const ProfileHooks hooks::toyama = {
    .name = "toyama", .prepare_row = toyama::prepare_row, .finish = toyama::finish};

}  // namespace kavlo::contest::profiles
