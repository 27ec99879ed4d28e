// The Tsugaru Strait contest ("tsugaru"): two region lists, one on each side of the strait; a contact
// across the strait 3 points, on the same side 2, with any unlisted side 1.

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "contest/profiles/profiles.h"
#include "contest/rules/document_access.h"
#include "contest/scoring/event_pipeline.h"
#include "contest/scoring/working_row.h"
#include "store/kit/text.h"

namespace kavlo::contest::profiles {
namespace tsugaru {
namespace {

using detail::fail;
using detail::member;
using detail::str;

// A null pointer, as for an absent key, counts as no list, so callers can pass the result of
// member directly.
bool non_empty_list(const Document* list) { return list != nullptr && list->is_array() && !list->empty(); }

// Two non-empty region lists without a common code.
void validate(const Document& event) {
    const Document* regional = member(&event, "regional");
    const Document* a = member(regional, "local_a");
    const Document* b = member(regional, "local_b");
    bool ok = non_empty_list(a) && non_empty_list(b);
    // The search for a common code dereferences both lists, so it must stay behind this test. A
    // code on both sides would be read as side a in prepare_row, which asks that list first.
    if (ok) {
        std::unordered_set<std::string> side_a;
        for (const Document& c : *a) side_a.insert(str(c));
        ok = std::none_of(b->begin(), b->end(), [&](const Document& c) { return side_a.count(str(c)) > 0; });
    }
    if (!ok) fail("津軽海峡の2区域辞書が不正です。");
}

struct Sides {
    std::unordered_set<std::string> a, b;
};

void prepare_row(const Document& event, EventCategory& category, WorkingRow& row, const Document&) {
    // The sets are built at the first row and reused for later rows of the category. The slot has
    // no type of its own, so the cast below must name the type stored here.
    std::shared_ptr<void>& slot = category.module_state[PROFILE_STATE];
    if (!slot)
        slot = std::make_shared<Sides>(Sides{regional_set(event, "local_a"), regional_set(event, "local_b")});
    const Sides& sides = *std::static_pointer_cast<const Sides>(slot);
    const auto side = [&](const std::string& code) {
        return sides.a.count(code) ? 0 : sides.b.count(code) ? 1 : 2;
    };
    // Both sides are looked up before sent_region is overwritten below, because the own side needs
    // the original code. A missing code is looked up as an empty text.
    const int own = side(row.sent_region ? *row.sent_region : std::string());
    const int other = side(std::string(store::kit::text::trim(row.exchange.value_or(""))));
    // Sides are 0, 1 and 2 for unlisted. 0 with 1 gives 3 points and 0 with 0 gives 2; 2 with 2
    // gives 1, because the unlisted test comes before the comparison.
    row.computed_points = Decimal(own == 2 || other == 2 ? 1 : own == other ? 2 : 3);
    row.annotations.insert_or_assign("_sent_region_scope", Value(std::string("region")));
    row.sent_region = std::to_string(own);
}

}  // namespace
}  // namespace tsugaru

const ProfileHooks hooks::tsugaru = {
    .name = "tsugaru", .validate = tsugaru::validate, .prepare_row = tsugaru::prepare_row};

}  // namespace kavlo::contest::profiles
