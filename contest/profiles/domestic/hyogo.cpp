// The Hyogo contest ("hyogo"): inside and outside codes (2701 scores without a multiplier), foreign
// stations without a number, the first or second of two submissions.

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
namespace hyogo {
namespace {

namespace text = store::kit::text;
using detail::fail;
using detail::member;
using detail::trimmed_upper;
using inside_outside::category_id;
using inside_outside::code_lists;
using inside_outside::CodeLists;
using inside_outside::own_region;
using store::kit::Decimal;

// Checks the entrant's own side first (signal report, region, sent number), then classifies the
// received number. A mismatch on the own side fails before the contact is judged, while a contact
// that merely does not count gets an excluded_reason.
void hyogo_row(EventCategory& category, WorkingRow& row) {
    const Entries& entries = entries_of(category);
    profile_checks::rst(entries, row);
    const CodeLists& lists = code_lists(category);
    const std::string own = own_region(category);
    const bool inside = category_id(category).starts_with("I-");
    const std::string sent = text::to_upper(row_text_or_empty(entries, row, "sent"));
    // An inside category needs a region from local_a, any other category one from local_b or "DX".
    // A "DX" entrant has no number to send, so the next test expects its sent text to be empty.
    // For all others it must equal the region.
    const bool own_ok = inside ? lists.a.count(own) > 0 : (lists.b.count(own) > 0 || own == "DX");
    if (!own_ok || sent != (own == "DX" ? std::string() : own))
        fail("兵庫の送信地域と実送信番号・部門が一致しません。");
    const std::string received = text::to_upper(text::trim(row.exchange.value_or("")));
    if (received.empty()) {
        // This comes before the country check, so an outside entrant's contact without a number is
        // excluded whatever country the row carries.
        if (!inside) {
            row.excluded_reason = "県外同士";
            return;
        }
        const std::string country = trimmed_upper(row.country.value_or(""));
        if (country.empty() || country == "JA") fail("番号なしの国外局の運用国・地域を確認してください。");
        // The foreign contact earns its point but no multiplier, and row.area is left untouched
        // because there is no number to fill it.
        row.computed_points = Decimal(1);
        row.regional_multi = false;
        return;
    }
    // 2701 is accepted by name, so it passes even when neither list holds it.
    if (!lists.a.count(received) && !lists.b.count(received) && received != "2701")
        fail("兵庫の県内市郡区/県地域番号が不正です。");
    // There is no return here: the excluded row still receives its point and area below. For an
    // outside entrant a local_b code is excluded, while a local_a code or 2701 counts.
    if (!inside && !lists.a.count(received) && received != "2701") row.excluded_reason = "県外同士";
    row.computed_points = Decimal(1);
    row.area = received;
    if (received == "2701") row.regional_multi = false;
}

void hyogo_finish(EventCategory& category, std::vector<std::string>& problems) {
    const std::string number = declaration(category.context, "submission_number");
    const std::string id = category_id(category);
    // Position counts from 1, and 0 means the category was not found among the ticked ones. With
    // "I-X" and "O-Y" ticked in that order, scoring "O-Y" gives 2, so submission_number must be
    // "2". A category ticked third matches neither allowed number.
    std::size_t position = 0;
    if (const Document* ticked = member(&category.context, "entry_categories");
        ticked && ticked->is_array()) {
        for (std::size_t k = 0; k < ticked->size() && position == 0; ++k) {
            if ((*ticked)[k].is_string() && detail::str((*ticked)[k]) == id) position = k + 1;
        }
    }
    if ((number != "1" && number != "2") || position == 0 || std::to_string(position) != number)
        problems.emplace_back("提出番号1/2と、今回提出する種目の選択順が一致しません。");
}

void prepare_row(const Document&, EventCategory& category, WorkingRow& row, const Document&) {
    hyogo_row(category, row);
}

void finish(const Document&, EventCategory& category, const WorkingRows&, Score&, const Document&,
            std::vector<std::string>& problems) {
    hyogo_finish(category, problems);
}

Document submission_info(const Document&, const Document& ctx, const Document& info, const Entries&) {
    Document out = info;
    // True only for a declared "2". A missing or wrong number gives false here and is reported by
    // hyogo_finish.
    out["_hyogo_second"] = declaration(ctx, "submission_number") == "2";
    return out;
}

}  // namespace
}  // namespace hyogo

const ProfileHooks hooks::hyogo = {.name = "hyogo",
                                   .prepare_row = hyogo::prepare_row,
                                   .finish = hyogo::finish,
                                   .submission_info = hyogo::submission_info};

}  // namespace kavlo::contest::profiles
